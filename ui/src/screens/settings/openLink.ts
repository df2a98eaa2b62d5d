import { showError } from "../../api/errors";
import { openUrl } from "../../shell";

// Opens a page in the system browser; the shell refuses addresses outside its list.
export function openLink(url: string): void {
  openUrl(url).catch(showError);
}
