// The part of the "qrcode" package the page uses (it ships no types of its own).
declare module "qrcode" {
  export interface ToDataUrlOptions {
    width?: number;
    margin?: number;
  }
  export function toDataURL(text: string, options?: ToDataUrlOptions): Promise<string>;
  const QRCode: { toDataURL: typeof toDataURL };
  export default QRCode;
}
