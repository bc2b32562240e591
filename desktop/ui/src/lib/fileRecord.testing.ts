// A file status record for tests: a synced, unlocked file unless told otherwise.
import type { FileStatus } from "../commands/records";

export const file = (path: string, extra: Partial<FileStatus> = {}): FileStatus => ({
  path,
  status: "pristine",
  sync_status: "synced",
  is_locked: false,
  locked_by: null,
  version: 1,
  modified: false,
  file_size: 10,
  last_modified: null,
  lock_kept: false,
  ...extra,
});
