// Where the focus goes after a link is revoked: the row that followed it in
// the order shown, else the one before it, else nothing (the caller then
// focuses the view's heading).
// Touches: pure logic.
export function nextFocusAfterRevoke(order: readonly string[], revoked: string): string | null {
  const index = order.indexOf(revoked);
  if (index < 0) return null;
  return order[index + 1] ?? order[index - 1] ?? null;
}
