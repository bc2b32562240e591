// The discussion of one commit: comments with their reply threads.
import { CornerDownRight, X } from "lucide-react";
import { useMemo, useState } from "react";
import { call, failureText } from "../../commands";
import { Spinner } from "../../components/Spinner";
import { useCommitComments } from "./api/comments";
import { buildCommentThreads, postsComment, relativeTime, type CommentThread } from "./comments";

export function CommitCommentsDialog({
  repoId,
  commitHash,
  commitMessage,
  onClose,
}: {
  repoId: number;
  commitHash: string;
  commitMessage: string;
  onClose(): void;
}) {
  const listed = useCommitComments(repoId, commitHash);
  const { setData: setComments, loading } = listed;
  // A post's failure; until a post is tried, the list's own failure shows.
  const [postError, setError] = useState<string | null>(null);
  const error = postError ?? listed.error;
  const [text, setText] = useState("");
  const [replyTo, setReplyTo] = useState<number | null>(null);
  const [replyText, setReplyText] = useState("");
  const [posting, setPosting] = useState(false);

  const comments = listed.data;
  const threads = useMemo(() => buildCommentThreads(comments ?? []), [comments]);

  async function post(reply: boolean) {
    const body = (reply ? replyText : text).trim();
    if (body === "" || posting) return;
    setPosting(true);
    setError("");
    try {
      const made = await call("create_comment", {
        repoId,
        commitHash,
        body,
        filePath: null,
        parentId: reply ? replyTo : null,
      });
      setComments((old) => [...(old ?? []), made]);
      if (reply) {
        setReplyTo(null);
        setReplyText("");
      } else setText("");
    } catch (e) {
      setError(failureText(e));
    } finally {
      setPosting(false);
    }
  }

  const renderThread = (c: CommentThread) => (
    <div key={c.id} data-comment={c.id} className="space-y-1">
      <div className="text-sm">
        <span className="font-semibold">{c.author_name}</span>
        <span className="text-ink-tertiary"> · {relativeTime(c.created_at)}</span>
      </div>
      <p className="whitespace-pre-wrap text-sm">{c.body}</p>
      <button
        type="button"
        onClick={() => {
          setReplyTo(c.id);
          setReplyText("");
        }}
        className="flex items-center text-xs text-accent hover:underline"
      >
        <CornerDownRight aria-hidden className="h-3 w-3" /> Reply
      </button>
      {replyTo === c.id && (
        <div className="flex gap-2">
          <input
            autoFocus
            placeholder="Write a reply…"
            value={replyText}
            onChange={(e) => setReplyText(e.target.value)}
            onKeyDown={(e) => {
              if (postsComment(e.key, e.shiftKey, true)) {
                e.preventDefault();
                void post(true);
              }
            }}
            className="flex-1 rounded-md border border-border bg-base px-2 py-1 text-sm"
          />
          <button
            type="button"
            disabled={posting || replyText.trim() === ""}
            onClick={() => void post(true)}
            className="rounded-md bg-accent px-3 py-1 text-sm font-semibold text-inset disabled:opacity-50"
          >
            Reply
          </button>
          <button
            type="button"
            onClick={() => {
              setReplyTo(null);
              setReplyText("");
            }}
            className="rounded-md border border-border px-3 py-1 text-sm"
          >
            Cancel
          </button>
        </div>
      )}
      {c.children.length > 0 && (
        <div className="ml-3 space-y-3 border-l-2 border-border-subtle pl-3">{c.children.map(renderThread)}</div>
      )}
    </div>
  );

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Comments"
        className="flex max-h-[88vh] w-full max-w-[768px] flex-col rounded-lg border border-border-subtle bg-surface"
      >
        <div className="flex items-start gap-2 border-b border-border-subtle px-4 py-3">
          <div className="min-w-0 flex-1">
            <h2 className="truncate font-semibold">{commitMessage || "(no message)"}</h2>
            <p className="font-mono text-xs text-ink-tertiary">{commitHash.slice(0, 12)}</p>
          </div>
          <button type="button" aria-label="Close" onClick={onClose} className="rounded p-1 hover:bg-subtle">
            <X aria-hidden className="h-5 w-5" />
          </button>
        </div>
        {error && (
          <p role="alert" className="px-4 pt-2 text-sm text-danger">
            {error}
          </p>
        )}
        <div className="min-h-0 flex-1 space-y-3 overflow-y-auto p-4">
          {loading ? (
            <Spinner className="h-6 w-6 text-accent" />
          ) : (
            <>
              <h3 className="text-sm font-semibold">Comments ({comments?.length ?? 0})</h3>
              {threads.length === 0 ? (
                <p className="text-sm text-ink-secondary">No comments yet.</p>
              ) : (
                threads.map(renderThread)
              )}
            </>
          )}
        </div>
        <div className="flex gap-2 border-t border-border-subtle p-3">
          <textarea
            rows={2}
            placeholder="Write a comment…"
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (postsComment(e.key, e.shiftKey, false)) {
                e.preventDefault();
                void post(false);
              }
            }}
            className="flex-1 resize-none rounded-md border border-border bg-base px-2 py-1 text-sm"
          />
          <button
            type="button"
            disabled={posting || text.trim() === ""}
            onClick={() => void post(false)}
            className="rounded-md bg-accent px-4 py-1 text-sm font-semibold text-inset disabled:opacity-50"
          >
            Post
          </button>
        </div>
      </div>
    </div>
  );
}
