// A point in time: the local date, or how far it lies from now in the
// language's own words ("in 2 days", "tomorrow"); the full local date and
// time as its title.
// Touches: DOM (renders a time element).
import { currentLocale, formatDate, useCatalogue } from "../../i18n";

const minute = 60_000;
const hour = 3_600_000;
const day = 86_400_000;

// The difference in the largest unit among day, hour and minute that it
// reaches, rounded to a whole number of that unit (a minute at least as the
// unit, so that 30 s ahead reads "in 1 minute").
export function relativeParts(value: number, now: number): { amount: number; unit: Intl.RelativeTimeFormatUnit } {
  const difference = value - now;
  const size = Math.abs(difference);
  const [unit, length]: [Intl.RelativeTimeFormatUnit, number] =
    size >= day ? ["day", day] : size >= hour ? ["hour", hour] : ["minute", minute];
  // Math.round rounds halves up; a past half rounds away from zero as well.
  const amount = Math.sign(difference) * Math.round(size / length);
  return { amount: amount === 0 ? 0 : amount, unit };
}

export function formatRelative(value: number, now: number = Date.now()): string {
  const { amount, unit } = relativeParts(value, now);
  return new Intl.RelativeTimeFormat(currentLocale(), { numeric: "auto" }).format(amount, unit);
}

function fullDateTime(value: number): string {
  return new Intl.DateTimeFormat(currentLocale(), { dateStyle: "full", timeStyle: "short" }).format(value);
}

export interface RelativeTimeProps {
  value: number;
  relative?: boolean;
}

export function RelativeTime({ value, relative = false }: RelativeTimeProps) {
  // Re-rendered on a change of language.
  useCatalogue();
  return (
    <time dateTime={new Date(value).toISOString()} title={fullDateTime(value)}>
      {relative ? formatRelative(value) : formatDate(value)}
    </time>
  );
}
