// How an upload is cut: one body up to the threshold, parts above it.
// Touches: pure logic.

// An upload of at most this many bytes goes as one body.
export const multipartThreshold = 104_857_600;
export const defaultPartSize = 67_108_864;

export interface UploadPart {
  // 1-based.
  partNumber: number;
  // Byte offset in the upload body.
  offset: number;
  length: number;
}

// The parts of an upload of `size` bytes; none when it goes as one body.
export function splitParts(size: number, partSize: number = defaultPartSize): UploadPart[] {
  if (!Number.isSafeInteger(size) || size < 0 || !Number.isSafeInteger(partSize) || partSize < 1) {
    throw new Error("invalid_file_size");
  }
  if (size <= multipartThreshold) return [];
  const parts: UploadPart[] = [];
  for (let offset = 0, partNumber = 1; offset < size; offset += partSize, partNumber += 1) {
    parts.push({ partNumber, offset, length: Math.min(partSize, size - offset) });
  }
  return parts;
}
