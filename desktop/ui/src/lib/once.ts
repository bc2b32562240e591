// A value made on its first use and kept. For what costs start-up time to
// build (locale data, grammars) and is needed by only some screens, so the
// sign-in screen never pays for it.
export function once<T>(make: () => T): () => T {
  let made: { value: T } | undefined;
  return () => (made ??= { value: make() }).value;
}
