// The start sequence, begun as this module is evaluated. The entry imports it
// first, so its calls leave before React's own modules are run and their
// answers travel meanwhile.
import { beginStartSequence } from "./startSequence";

export const start = beginStartSequence();
