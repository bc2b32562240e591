import { once } from "./once";

// One collator for every sort of names and paths: `localeCompare` builds a
// comparer anew on each call, which made sorting 100,000 paths take seconds.
// Made on the first comparison, since building it loads the locale's
// collation data.
const collator = once(() => new Intl.Collator());

export const compareText = (a: string, b: string): number => collator().compare(a, b);
