import { ChevronLeft, ChevronRight, Download, FileJson, RefreshCw } from "lucide-react";
import { useState } from "react";
import { call, failureText } from "../../commands";
import { Spinner } from "../../components/Spinner";
import { formatDateTime } from "../../lib/format";
import { ErrorLine, PageSpinner, fieldClass, plainButton, primaryButton } from "./adminForm";
import {
  actionChoices,
  canExport,
  defaultReportPeriod,
  detailsText,
  entityChoices,
  entityText,
  pageCount,
  reportFileName,
} from "./audit";
import { useAuditPage } from "./api/audit";

// Offers `text` as a file download and lets go of its address at once.
function download(text: string, name: string) {
  const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

export function AuditLogPage({ repoId }: { repoId: number }) {
  const [page, setPage] = useState(1);
  const [action, setAction] = useState("");
  const [entity, setEntity] = useState("");
  const list = useAuditPage(page, action, entity);
  const log = list.data;
  // While the next page loads, the pager keeps the count it had.
  const [total, setTotal] = useState(0);
  if (log !== undefined && log.total !== total) setTotal(log.total);
  const [actionError, setError] = useState("");
  const error = actionError || list.error;
  const [period, setPeriod] = useState(() => defaultReportPeriod(new Date()));
  const [exporting, setExporting] = useState(false);

  async function exportReport() {
    setExporting(true);
    setError("");
    try {
      const report = await call("admin_get_activity_report", { repoId, from: period.from, to: period.to });
      download(JSON.stringify(report, null, 2), reportFileName(period.from, period.to));
    } catch (e) {
      setError(failureText(e));
    } finally {
      setExporting(false);
    }
  }

  const pages = pageCount(total);
  return (
    <div className="space-y-3">
      <ErrorLine text={error} />
      <div className="flex items-center gap-2">
        <select
          aria-label="Action filter"
          className={`${fieldClass} w-auto`}
          value={action}
          onChange={(e) => {
            setAction(e.target.value);
            setPage(1);
          }}
        >
          {actionChoices.map(([label, value]) => (
            <option key={label} value={value}>
              {label}
            </option>
          ))}
        </select>
        <select
          aria-label="Entity filter"
          className={`${fieldClass} w-auto`}
          value={entity}
          onChange={(e) => {
            setEntity(e.target.value);
            setPage(1);
          }}
        >
          {entityChoices.map(([label, value]) => (
            <option key={label} value={value}>
              {label}
            </option>
          ))}
        </select>
        <button
          type="button"
          aria-label="Refresh"
          title="Refresh"
          className="rounded p-1.5 hover:bg-subtle"
          onClick={() => void list.reload()}
        >
          <RefreshCw aria-hidden className="h-4 w-4" />
        </button>
        <span className="ml-auto text-sm text-ink-secondary">{`${total} entries`}</span>
      </div>
      <div className="rounded-lg border border-border-subtle bg-surface">
        {list.loading ? (
          <PageSpinner />
        ) : (
          <table className="w-full table-fixed text-sm">
            <thead className="text-left text-xs uppercase text-ink-tertiary">
              <tr>
                <th className="w-44 p-3">Time</th>
                <th className="w-28 p-3">User</th>
                <th className="w-32 p-3">Action</th>
                <th className="w-36 p-3">Entity</th>
                <th className="p-3">Details</th>
              </tr>
            </thead>
            <tbody>
              {(log?.items ?? []).length === 0 ? (
                <tr>
                  <td colSpan={5} className="p-6 text-center text-ink-tertiary">
                    No audit entries
                  </td>
                </tr>
              ) : (
                log!.items.map((entry) => (
                  <tr key={entry.id} data-audit={entry.id} className="border-t border-border-subtle">
                    <td className="whitespace-nowrap p-3 text-ink-secondary">{formatDateTime(entry.created_at)}</td>
                    <td className="p-3">{entry.username ?? "System"}</td>
                    <td className="p-3">
                      <span className="rounded-full bg-subtle px-2 py-0.5 text-xs">{entry.action}</span>
                    </td>
                    <td className="p-3">{entityText(entry)}</td>
                    <td className="truncate p-3 font-mono text-xs">{detailsText(entry)}</td>
                  </tr>
                ))
              )}
            </tbody>
          </table>
        )}
      </div>
      <div className="rounded-lg border border-border-subtle bg-surface p-4">
        <h3 className="mb-3 flex items-center gap-2 font-semibold">
          <FileJson aria-hidden className="h-4 w-4" />
          Export Activity Report
        </h3>
        <div className="flex items-end gap-2">
          <label className="text-sm">
            <span className="mb-1 block">From</span>
            <input
              type="date"
              className={fieldClass}
              value={period.from}
              onChange={(e) => setPeriod({ ...period, from: e.target.value })}
            />
          </label>
          <label className="text-sm">
            <span className="mb-1 block">To</span>
            <input
              type="date"
              className={fieldClass}
              value={period.to}
              onChange={(e) => setPeriod({ ...period, to: e.target.value })}
            />
          </label>
          <button
            type="button"
            className={`${primaryButton} flex items-center gap-1`}
            disabled={!canExport(period.from, period.to, exporting)}
            onClick={() => void exportReport()}
          >
            {exporting ? <Spinner /> : <Download aria-hidden className="h-4 w-4" />}
            Export JSON
          </button>
        </div>
      </div>
      {pages > 1 && (
        <div className="flex items-center justify-center gap-3 text-sm">
          <button
            type="button"
            aria-label="Previous page"
            className={plainButton}
            disabled={page <= 1}
            onClick={() => setPage(Math.max(1, page - 1))}
          >
            <ChevronLeft aria-hidden className="h-4 w-4" />
          </button>
          <span>{`Page ${page} of ${pages}`}</span>
          <button
            type="button"
            aria-label="Next page"
            className={plainButton}
            disabled={page >= pages}
            onClick={() => setPage(Math.min(pages, page + 1))}
          >
            <ChevronRight aria-hidden className="h-4 w-4" />
          </button>
        </div>
      )}
    </div>
  );
}
