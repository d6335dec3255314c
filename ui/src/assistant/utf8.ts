// The size of text as UTF-8, counted without keeping its encoding.
// Touches: pure logic.

// Short texts are counted unit by unit; long ones (a stored history of
// megabytes) through the native encoder into a small reused buffer, which is
// several times faster than a loop over every code unit.
const loopLimit = 1_024;
const scratchBytes = 65_536;
const encoder = new TextEncoder();

function countUnits(text: string): number {
  let bytes = text.length;
  for (let index = 0; index < text.length; index++) {
    const unit = text.charCodeAt(index);
    if (unit < 0x80) continue;
    if (unit < 0x800) bytes += 1;
    else if (unit >= 0xd800 && unit <= 0xdbff && index + 1 < text.length) {
      const next = text.charCodeAt(index + 1);
      // A surrogate pair is 4 bytes for its 2 units.
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 2;
        index += 1;
      } else bytes += 2;
    } else bytes += 2;
  }
  return bytes;
}

export function utf8Length(text: string): number {
  if (text.length < loopLimit) return countUnits(text);
  // A lone surrogate becomes U+FFFD (3 bytes) here as in the loop; the encoder
  // never stops inside a pair, so the pieces add up to the whole.
  const scratch = new Uint8Array(scratchBytes);
  let bytes = 0;
  for (let offset = 0; offset < text.length; ) {
    const { read, written } = encoder.encodeInto(offset === 0 ? text : text.slice(offset), scratch);
    offset += read;
    bytes += written;
  }
  return bytes;
}
