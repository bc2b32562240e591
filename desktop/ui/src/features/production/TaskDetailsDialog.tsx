// One card of the board, opened: its fields are sent together by "Save";
// assignees, links, attachments and comments are sent as they change.
import { GitCommit, Image as ImageIcon, Link2, Paperclip, Plus, Send, Trash2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import {
  call,
  failureText,
  type AttachmentInfo,
  type TaskCardInfo,
  type TaskColumnInfo,
  type TaskCommentInfo,
  type TaskUser,
} from "../../commands";
import { Spinner } from "../../components/Spinner";
import {
  assigneeChips,
  attachmentTooLargeText,
  dueDateArgs,
  maxAttachmentBytes,
  parseLabels,
  taskCaption,
  taskPriorities,
  toggledAssignees,
} from "./boardRules";
import { bytesUrl } from "./limit";

interface Props {
  repoId: number;
  task: TaskCardInfo;
  columns: TaskColumnInfo[];
  currentUsername: string;
  canManage: boolean;
  onClose(): void;
  onSaved(card: TaskCardInfo): void;
  onDeleted(taskId: number): void;
}

const field =
  "w-full rounded border border-border-subtle bg-base px-2 py-1 text-sm text-ink-primary outline-none focus:border-accent";
const caption = "mb-1 block text-xs font-semibold text-ink-secondary";

export function TaskDetailsDialog(props: Props) {
  const { repoId, task, canManage, currentUsername, onSaved, onClose } = props;
  const taskId = task.id;
  // The dialog works on its own copy from the moment it opens.
  const [opened] = useState(task);
  const [title, setTitle] = useState(opened.title);
  const [description, setDescription] = useState(opened.description ?? "");
  const [priority, setPriority] = useState(opened.priority);
  const [labelsText, setLabelsText] = useState(opened.labels.join(", "));
  const [columnId, setColumnId] = useState(opened.column_id);
  const [dueDate, setDueDate] = useState(opened.due_date ? opened.due_date.slice(0, 10) : "");
  const [assignees, setAssignees] = useState<TaskUser[]>(opened.assignees);
  const [assetLinks, setAssetLinks] = useState(opened.asset_links);
  const [linkText, setLinkText] = useState("");
  const [commentText, setCommentText] = useState("");
  const [comments, setComments] = useState<TaskCommentInfo[]>([]);
  const [assignable, setAssignable] = useState<TaskUser[]>([]);
  const [attachments, setAttachments] = useState<AttachmentInfo[]>([]);
  const [previews, setPreviews] = useState<Map<number, string>>(() => new Map());
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const chooser = useRef<HTMLInputElement>(null);
  // The board's card as this dialog last changed it: cover changes touch
  // only its cover.
  const cardRef = useRef(task);
  cardRef.current = task;

  useEffect(() => {
    let alive = true;
    call("list_task_comments", { repoId, taskId }).then(
      (c) => alive && setComments(c),
      () => {},
    );
    call("list_assignable_users", { repoId }).then(
      (u) => alive && setAssignable(u),
      () => {},
    );
    call("list_task_attachments", { repoId, taskId }).then(
      (a) => alive && setAttachments(a),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [repoId, taskId]);

  const previewsRef = useRef(previews);
  previewsRef.current = previews;
  useEffect(() => {
    let alive = true;
    for (const a of attachments) {
      if (!a.mime.startsWith("image/") || previewsRef.current.has(a.id)) continue;
      call("get_attachment_content", { repoId, attId: a.id }).then(
        (bytes) =>
          alive &&
          setPreviews((m) => {
            if (m.has(a.id)) return m;
            const next = new Map(m);
            next.set(a.id, bytesUrl(bytes, a.mime));
            return next;
          }),
        () => {},
      );
    }
    return () => {
      alive = false;
    };
  }, [attachments, repoId]);
  useEffect(
    () => () => {
      for (const url of previewsRef.current.values()) URL.revokeObjectURL(url);
    },
    [],
  );

  const setCover = (id: number | null) => onSaved({ ...cardRef.current, cover_attachment_id: id });
  const failed = (e: unknown) => setError(failureText(e));

  async function toggleChip(user: TaskUser, enabled: boolean) {
    if (!enabled) return;
    const before = assignees;
    const next = toggledAssignees(before, user);
    setAssignees(next);
    try {
      const card = await call("set_task_assignees", { repoId, taskId, userIds: next.map((a) => a.id) });
      setAssignees(card.assignees);
      onSaved(card);
    } catch (e) {
      failed(e);
      setAssignees(before);
    }
  }

  async function link(command: "add_task_link" | "remove_task_link", filePath: string) {
    try {
      const card = await call(command, { repoId, taskId, filePath });
      setAssetLinks(card.asset_links);
      onSaved(card);
    } catch (e) {
      failed(e);
    }
  }

  function addLink() {
    const path = linkText.trim();
    setLinkText("");
    if (path) void link("add_task_link", path);
  }

  async function upload(file: File) {
    setError("");
    // Refused before a byte is read: the whole file travels as a JSON list
    // of numbers, and the native side would refuse it anyway.
    if (file.size > maxAttachmentBytes) {
      setError(attachmentTooLargeText);
      return;
    }
    try {
      const data = Array.from(new Uint8Array(await file.arrayBuffer()));
      const mime = file.type || "application/octet-stream";
      const att = await call("upload_task_attachment", { repoId, taskId, filename: file.name, mime, data });
      setAttachments((list) => [...list, att]);
      if (att.is_cover) setCover(att.id);
    } catch (e) {
      failed(e);
    }
  }

  async function makeCover(att: AttachmentInfo) {
    try {
      await call("set_attachment_cover", { repoId, attId: att.id });
      setAttachments((list) => list.map((a) => ({ ...a, is_cover: a.id === att.id })));
      setCover(att.id);
    } catch (e) {
      failed(e);
    }
  }

  async function removeAttachment(att: AttachmentInfo) {
    if (!window.confirm(`Delete attachment "${att.filename}"?`)) return;
    try {
      await call("delete_attachment", { repoId, attId: att.id });
      setAttachments((list) => list.filter((a) => a.id !== att.id));
      setPreviews((m) => {
        const url = m.get(att.id);
        if (!url) return m;
        URL.revokeObjectURL(url);
        const next = new Map(m);
        next.delete(att.id);
        return next;
      });
      if (att.is_cover || cardRef.current.cover_attachment_id === att.id) setCover(null);
    } catch (e) {
      failed(e);
    }
  }

  async function addComment() {
    const body = commentText.trim();
    if (!body) return;
    try {
      const comment = await call("add_task_comment", { repoId, taskId, body });
      setComments((list) => [...list, comment]);
      setCommentText("");
    } catch (e) {
      failed(e);
    }
  }

  async function save() {
    setSaving(true);
    setError("");
    try {
      const card = await call("update_task", {
        repoId,
        taskId,
        title: title.trim(),
        description,
        priority,
        labels: parseLabels(labelsText),
        columnId,
        ...dueDateArgs(dueDate),
      });
      onSaved(card);
      onClose();
    } catch (e) {
      failed(e);
    } finally {
      setSaving(false);
    }
  }

  async function remove() {
    if (!window.confirm(`Delete task "${opened.title}"?`)) return;
    setSaving(true);
    try {
      await call("delete_task", { repoId, taskId });
      props.onDeleted(taskId);
      onClose();
    } catch (e) {
      failed(e);
      setSaving(false);
    }
  }

  const chips = assigneeChips(assignable, assignees, currentUsername, canManage);
  const priorities: string[] = [...taskPriorities];
  if (!priorities.includes(priority)) priorities.push(priority);

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60" onClick={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={taskCaption(opened)}
        onClick={(e) => e.stopPropagation()}
        className="flex max-h-[90vh] w-[44rem] max-w-[95vw] flex-col rounded-lg border border-border bg-surface shadow-2xl"
      >
        <header className="flex items-center justify-between border-b border-border-subtle px-4 py-2">
          <span className="text-xs font-semibold tracking-wide text-ink-tertiary uppercase">{taskCaption(opened)}</span>
          <button type="button" aria-label="Close" onClick={onClose} className="rounded p-1 hover:bg-subtle">
            <X aria-hidden className="h-4 w-4" />
          </button>
        </header>
        <div className="flex-1 space-y-4 overflow-y-auto px-4 py-3">
          {error && (
            <p role="alert" className="text-sm text-danger">
              {error}
            </p>
          )}
          <input
            aria-label="Title"
            value={title}
            onChange={(e) => setTitle(e.target.value)}
            className="w-full bg-transparent text-lg font-semibold text-ink-primary outline-none"
          />
          <div className="grid grid-cols-3 gap-3">
            <label>
              <span className={caption}>Column</span>
              <select value={columnId ?? ""} onChange={(e) => setColumnId(Number(e.target.value))} className={field}>
                {props.columns.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.name}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span className={caption}>Priority</span>
              <select value={priority} onChange={(e) => setPriority(e.target.value)} className={field}>
                {priorities.map((p) => (
                  <option key={p} value={p}>
                    {p}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span className={caption}>Due date</span>
              <input type="date" value={dueDate} onChange={(e) => setDueDate(e.target.value)} className={field} />
            </label>
          </div>
          <label className="block">
            <span className={caption}>Labels (comma-separated)</span>
            <input
              value={labelsText}
              placeholder="art, bug, blueprint…"
              onChange={(e) => setLabelsText(e.target.value)}
              className={field}
            />
          </label>
          <label className="block">
            <span className={caption}>Description</span>
            <textarea
              rows={4}
              value={description}
              onChange={(e) => setDescription(e.target.value)}
              className={`${field} resize-y`}
            />
          </label>
          <div>
            <span className={caption}>Assignees</span>
            <div className="flex flex-wrap gap-1">
              {chips.map(({ user, assigned, enabled }) => (
                <button
                  key={user.id}
                  type="button"
                  data-chip={user.username}
                  aria-pressed={assigned}
                  aria-disabled={!enabled}
                  onClick={() => void toggleChip(user, enabled)}
                  className={`rounded-full border px-2 py-0.5 text-xs ${
                    assigned ? "border-accent bg-accent text-inset" : "border-border-subtle text-ink-secondary"
                  } ${enabled ? "" : "cursor-not-allowed opacity-50"}`}
                >
                  {user.username}
                </button>
              ))}
            </div>
          </div>
          <div>
            <span className={caption}>Linked assets</span>
            {assetLinks.length === 0 && <p className="text-xs text-ink-tertiary">No linked assets.</p>}
            {assetLinks.map((path) => (
              <div key={path} data-link={path} className="flex items-center gap-2 text-xs text-ink-primary">
                <Link2 aria-hidden className="h-3 w-3 shrink-0" />
                <span title={path} className="truncate">
                  {path}
                </span>
                <button
                  type="button"
                  aria-label="Unlink"
                  onClick={() => void link("remove_task_link", path)}
                  className="ml-auto rounded p-0.5 hover:bg-subtle"
                >
                  <X aria-hidden className="h-3 w-3" />
                </button>
              </div>
            ))}
            <div className="mt-1 flex gap-2">
              <input
                value={linkText}
                placeholder="Path to link, e.g. Content/Maps/Foo.umap"
                onChange={(e) => setLinkText(e.target.value)}
                onKeyDown={(e) => e.key === "Enter" && addLink()}
                className={field}
              />
              <button type="button" onClick={addLink} className="rounded border border-border px-3 text-xs">
                Link
              </button>
            </div>
          </div>
          {opened.commit_links.length > 0 && (
            <div className="space-y-0.5">
              {opened.commit_links.map((hash) => (
                <div key={hash} className="flex items-center gap-2 font-mono text-xs text-ink-secondary">
                  <GitCommit aria-hidden className="h-3 w-3 text-accent" />
                  {hash.slice(0, 10)}
                </div>
              ))}
            </div>
          )}
          <div>
            <div className="mb-1 flex items-center justify-between">
              <span className={caption}>Attachments &amp; cover</span>
              <button
                type="button"
                onClick={() => chooser.current?.click()}
                className="flex items-center gap-1 rounded border border-border px-2 py-0.5 text-xs"
              >
                <Plus aria-hidden className="h-3 w-3" />
                Add file
              </button>
              <input
                ref={chooser}
                type="file"
                aria-label="Attachment file"
                className="hidden"
                onChange={(e) => {
                  const file = e.target.files?.[0];
                  e.target.value = "";
                  if (file) void upload(file);
                }}
              />
            </div>
            {attachments.length === 0 ? (
              <p className="text-xs text-ink-tertiary">No attachments. Add an image to use it as the card cover.</p>
            ) : (
              <div className="grid grid-cols-2 gap-2 lg:grid-cols-3">
                {attachments.map((att) => {
                  const image = att.mime.startsWith("image/");
                  const preview = previews.get(att.id);
                  return (
                    <div
                      key={att.id}
                      data-attachment={att.id}
                      className={`rounded border p-1 ${att.is_cover ? "border-accent" : "border-border-subtle"}`}
                    >
                      {image && preview ? (
                        <img src={preview} alt="" className="h-20 w-full rounded object-cover" />
                      ) : (
                        <div className="flex h-20 items-center justify-center">
                          <Paperclip aria-hidden className="h-5 w-5 text-ink-tertiary" />
                        </div>
                      )}
                      <div className="mt-1 flex items-center gap-1">
                        <span title={att.filename} className="flex-1 truncate text-xs text-ink-primary">
                          {att.filename}
                        </span>
                        {image && (
                          <button
                            type="button"
                            title={att.is_cover ? "Cover" : "Set as cover"}
                            onClick={() => void makeCover(att)}
                            className={`rounded p-0.5 ${att.is_cover ? "text-accent" : "text-ink-tertiary"}`}
                          >
                            <ImageIcon aria-hidden className="h-3.5 w-3.5" />
                          </button>
                        )}
                        <button
                          type="button"
                          title="Delete"
                          onClick={() => void removeAttachment(att)}
                          className="rounded p-0.5 text-ink-tertiary hover:text-danger"
                        >
                          <Trash2 aria-hidden className="h-3.5 w-3.5" />
                        </button>
                      </div>
                    </div>
                  );
                })}
              </div>
            )}
          </div>
          <div>
            <span className={caption}>Comments</span>
            {comments.length === 0 && <p className="text-xs text-ink-tertiary">No comments yet.</p>}
            {comments.map((c) => (
              <p key={c.id} data-comment={c.id} className="text-sm text-ink-primary">
                <b>{c.author_name}</b> {c.body}
              </p>
            ))}
            <div className="mt-1 flex gap-2">
              <input
                value={commentText}
                placeholder="Add a comment…"
                onChange={(e) => setCommentText(e.target.value)}
                onKeyDown={(e) => e.key === "Enter" && void addComment()}
                className={field}
              />
              <button
                type="button"
                aria-label="Send"
                onClick={() => void addComment()}
                className="rounded border border-border px-2"
              >
                <Send aria-hidden className="h-3.5 w-3.5" />
              </button>
            </div>
          </div>
        </div>
        <footer className="flex items-center gap-2 border-t border-border-subtle px-4 py-2">
          <button
            type="button"
            disabled={saving}
            onClick={() => void remove()}
            className="flex items-center gap-1 rounded px-2 py-1 text-sm text-danger hover:bg-danger/10 disabled:opacity-50"
          >
            <Trash2 aria-hidden className="h-4 w-4" />
            Delete
          </button>
          <span className="flex-1" />
          <button type="button" onClick={onClose} className="rounded px-3 py-1 text-sm text-ink-secondary">
            Cancel
          </button>
          <button
            type="button"
            disabled={saving}
            onClick={() => void save()}
            className="flex items-center gap-1 rounded bg-accent px-3 py-1 text-sm text-inset disabled:opacity-50"
          >
            {saving && <Spinner className="h-3.5 w-3.5" />}
            Save
          </button>
        </footer>
      </div>
    </div>
  );
}
