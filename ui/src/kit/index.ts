// The page's shared kit: safe names, icons, small components, toasts, the
// dialog frame and the link-list hook.
export * from "./safeText";
export * from "./paths";
export * from "./modal";
export { SafeName, FittedText, type SafeNameProps, type FittedTextProps } from "./SafeName";
export { Icon, BrandMark, iconNames, type IconName } from "./Icon";
export { ConnectionStatus, type ConnectionStatusValue, type ConnectionStatusProps } from "./ConnectionStatus";
export { FileIcon, FileIconView, PrivacyBadge, TrashFolderSummary, type TrashFolderSummaryProps } from "./FileBadges";
export { StorageMeter, type StorageMeterProps } from "./StorageMeter";
export * from "./fileKinds";
export { executableExtensions, isExecutableExtension } from "./executableExtensions";
export * from "./toasts";
export { ToastView } from "./ToastView";
export { DialogShell, type DialogShellProps } from "./DialogShell";
export { FormError } from "./FormError";
export { useLinkList, type LinkEntry, type LinkList } from "./useLinkList";
export { ErrorBoundary, ScreenBoundary, type ErrorBoundaryProps } from "./ErrorBoundary";
