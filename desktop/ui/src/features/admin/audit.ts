// The locks and audit log pages' pure rules.
import type { AuditEntry } from "../../commands/records";

export const auditPageSize = 30;

export const actionChoices: readonly [string, string][] = [
  ["All Actions", ""],
  ["Create", "create"],
  ["Update", "update"],
  ["Delete", "delete"],
  ["Reset", "reset"],
  ["Reset Password", "reset_password"],
  ["Force Release", "force_release"],
  ["Add Member", "add_member"],
  ["Remove Member", "remove_member"],
];

export const entityChoices: readonly [string, string][] = [
  ["All Types", ""],
  ["User", "user"],
  ["Group", "group"],
  ["Permission", "permission"],
  ["Repository", "repository"],
  ["Lock", "lock"],
];

export const lockCountText = (n: number) => `${n} active lock${n === 1 ? "" : "s"}`;

export const releaseMessage = (filePath: string, username: string) =>
  `Force release lock on "${filePath}" held by ${username}?`;

export const pageCount = (total: number) => Math.ceil(total / auditPageSize);

export const auditArgs = (page: number, action: string, entityType: string) => ({
  page,
  perPage: auditPageSize,
  action: action === "" ? null : action,
  entityType: entityType === "" ? null : entityType,
});

export const entityText = (e: AuditEntry) =>
  e.entity_id !== null && e.entity_id !== undefined && e.entity_id !== 0
    ? `${e.entity_type} #${e.entity_id}`
    : e.entity_type;

export const detailsText = (e: AuditEntry) =>
  e.details === null || e.details === undefined ? "" : JSON.stringify(e.details);

const isoDate = (d: Date) => d.toISOString().slice(0, 10);

// The report's default period: the 30 days up to today, on the UTC calendar.
export function defaultReportPeriod(now: Date): { from: string; to: string } {
  const from = new Date(now.getTime());
  from.setUTCDate(from.getUTCDate() - 30);
  return { from: isoDate(from), to: isoDate(now) };
}

export const reportFileName = (from: string, to: string) => `activity-report-${from}-to-${to}.json`;

// An empty date would name the file "activity-report--to-.json" and ask
// the server for an unbounded period.
export const canExport = (from: string, to: string, exporting: boolean) => !exporting && from !== "" && to !== "";
