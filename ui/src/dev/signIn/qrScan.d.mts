export function scanQrCode(imagePath: string): string;
