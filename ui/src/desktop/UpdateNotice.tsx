// Where a found update is offered: a card in the main window's sidebar, one
// line on the sign-in screen. The update check finds nothing yet (see
// updateManager), so there is never anything to show.
// Touches: nothing.

export interface UpdateNoticeProps {
  // Whether transfers or assistant work would be cut by a restart.
  transfersActive?: () => boolean;
  compact?: boolean;
}

export function UpdateNotice(props: UpdateNoticeProps) {
  void props;
  return null;
}
