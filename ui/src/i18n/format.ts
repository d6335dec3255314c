// Formatting in the active locale. Nothing is cached: every call builds its
// formatter for the locale active at that moment.
// Touches: pure logic (reads the language store).
import { currentLocale, type Language } from "./language";

export function formatNumber(value: number, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(currentLocale(), options).format(value);
}

const byteUnits = ["B", "KB", "MB", "GB", "TB"] as const;

// Decimal (1000-based) size with at most one fraction digit.
export function formatByteSize(bytes: number, locale = "pl-PL"): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  let unit = 0;
  while (unit < byteUnits.length - 1 && bytes >= 1000 ** (unit + 1)) unit += 1;
  if (unit < byteUnits.length - 1) {
    const rounded = Math.round((bytes / 1000 ** unit) * 10) / 10;
    if (rounded >= 1000) unit += 1;
  }
  const value = bytes / 1000 ** unit;
  const text = new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(value);
  return `${text} ${byteUnits[unit]}`;
}

export function formatBytes(bytes: number): string {
  return formatByteSize(bytes, currentLocale());
}

export function formatDate(value: number | Date): string {
  return new Intl.DateTimeFormat(currentLocale(), { day: "numeric", month: "short", year: "numeric" }).format(value);
}

export function formatTime(value: number | Date): string {
  return new Intl.DateTimeFormat(currentLocale(), { hour: "2-digit", minute: "2-digit" }).format(value);
}

export interface PluralForms<T = string> {
  one?: T;
  few?: T;
  many?: T;
  other: T;
}

export function pluralForm<T>(language: Language, count: number, forms: PluralForms<T>): T {
  const category = new Intl.PluralRules(language).select(count) as keyof PluralForms<T>;
  const chosen = forms[category];
  return chosen === undefined ? forms.other : chosen;
}

export function digitsOnlyCode(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, 6);
}
