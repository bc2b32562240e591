// A commit's discussion: comments arranged into reply threads.

import type { CommentInfo } from "../../commands/records";
import { localDateTime } from "../../lib/format";

export type { CommentInfo };

export interface CommentThread extends CommentInfo {
  children: CommentThread[];
}

// Replies under the comment they answer, every level oldest first; a reply
// to a comment not in the list stands as a root.
export function buildCommentThreads(comments: readonly CommentInfo[]): CommentThread[] {
  const nodes = new Map<number, CommentThread>();
  for (const c of comments) nodes.set(c.id, { ...c, children: [] });
  const roots: CommentThread[] = [];
  for (const c of comments) {
    const node = nodes.get(c.id)!;
    const parent = c.parent_id !== null && c.parent_id !== undefined ? nodes.get(c.parent_id) : undefined;
    if (parent && parent !== node) parent.children.push(node);
    else roots.push(node);
  }
  const sort = (list: CommentThread[]) => {
    list.sort((x, y) => x.created_at.localeCompare(y.created_at));
    for (const n of list) sort(n.children);
  };
  sort(roots);
  return roots;
}

export function relativeTime(createdAt: string, now: number = Date.now()): string {
  const at = new Date(createdAt).getTime();
  const d = now - at;
  if (Number.isNaN(d) || d < 60_000) return "now";
  if (d < 3_600_000) return `${Math.floor(d / 60_000)}m ago`;
  if (d < 86_400_000) return `${Math.floor(d / 3_600_000)}h ago`;
  return localDateTime(new Date(at));
}

// Enter posts a comment unless Shift is held; in a reply it always posts.
export const postsComment = (key: string, shift: boolean, reply: boolean): boolean =>
  key === "Enter" && (reply || !shift);
