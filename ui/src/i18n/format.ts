// Formatting in the active locale. Nothing is cached: every call builds its
// formatter for the locale active at that moment.
// Touches: pure logic (reads the language store).
import { currentLocale, type Language } from "./language";

// Building an Intl formatter costs far more than using one, and a long file
// list formats thousands of dates and sizes: one formatter per locale.
const byteFormatters = new Map<string, Intl.NumberFormat>();
const dateFormatters = new Map<string, Intl.DateTimeFormat>();

function cached<T>(cache: Map<string, T>, locale: string, make: () => T): T {
  let formatter = cache.get(locale);
  if (formatter === undefined) {
    formatter = make();
    cache.set(locale, formatter);
  }
  return formatter;
}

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
  const format = cached(byteFormatters, locale, () => new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }));
  const text = format.format(value);
  return `${text} ${byteUnits[unit]}`;
}

export function formatBytes(bytes: number): string {
  return formatByteSize(bytes, currentLocale());
}

export function formatDate(value: number | Date): string {
  const locale = currentLocale();
  const format = cached(
    dateFormatters,
    locale,
    () => new Intl.DateTimeFormat(locale, { day: "numeric", month: "short", year: "numeric" }),
  );
  return format.format(value);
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
