// Runs at most `n` of the given tasks at a time, in the order given.
export function limiter(n: number): <T>(task: () => Promise<T>) => Promise<T> {
  let running = 0;
  const waiting: (() => void)[] = [];
  const next = () => {
    running--;
    waiting.shift()?.();
  };
  return (task) =>
    new Promise((resolve, reject) => {
      const start = () => {
        running++;
        task().then(resolve, reject).finally(next);
      };
      if (running < n) start();
      else waiting.push(start);
    });
}

// An object URL of attachment bytes as the native side answers them.
export const bytesUrl = (numbers: number[], mime?: string): string =>
  URL.createObjectURL(new Blob([new Uint8Array(numbers)], mime ? { type: mime } : {}));
