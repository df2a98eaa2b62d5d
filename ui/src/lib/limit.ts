// Work that may run only a few at a time (large reads through the back end): tasks start in
// the order they were asked for, at most `max` at once. One given up before its turn never
// starts (its result never settles); one given up while it runs frees its place when it ends.
export type Limited<T> = { result: Promise<T>; cancel: () => void };

export function limiter(max: number) {
  let running = 0;
  const waiting: Array<() => void> = [];
  const next = () => {
    while (running < max && waiting.length > 0) waiting.shift()!();
  };
  return function run<T>(task: () => Promise<T>): Limited<T> {
    let start!: () => void;
    const result = new Promise<T>((resolve, reject) => {
      start = () => {
        running++;
        task()
          .then(resolve, reject)
          .finally(() => {
            running--;
            next();
          });
      };
    });
    waiting.push(start);
    next();
    return {
      result,
      cancel: () => {
        const at = waiting.indexOf(start);
        if (at >= 0) waiting.splice(at, 1);
      },
    };
  };
}
