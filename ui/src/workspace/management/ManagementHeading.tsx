// The heading of a link management view: title, purpose and note, and the
// search field, status filter and refresh button (the main window's search
// and refresh commands use the first input and button of the controls).
// Touches: DOM.
import type { RefObject } from "react";
import { useCatalogue } from "../../i18n";
import { Icon } from "../../kit";

export type LinkFilter = "active" | "closed" | "all";

export interface ManagementHeadingProps {
  title: string;
  purpose: string;
  note: string;
  query: string;
  onQuery: (query: string) => void;
  filter: LinkFilter;
  onFilter: (filter: LinkFilter) => void;
  buckets?: boolean;
  onRefresh: () => void;
  loading: boolean;
  headingRef?: RefObject<HTMLHeadingElement | null>;
}

export function ManagementHeading(props: ManagementHeadingProps) {
  const catalogue = useCatalogue();
  const texts = catalogue().management;
  const search = props.buckets ? texts.searchBuckets : texts.search;
  return (
    <header className="management-heading">
      <h1 tabIndex={-1} ref={props.headingRef}>
        {props.title}
      </h1>
      <p>{props.purpose}</p>
      <p className="subtle">{props.note}</p>
      <div className="management-controls">
        <label className="management-search">
          <Icon name="search" />
          <input
            type="search"
            aria-label={search}
            placeholder={search}
            value={props.query}
            onChange={(event) => props.onQuery(event.target.value)}
          />
        </label>
        <label>
          <span>{texts.filter}</span>
          <select value={props.filter} onChange={(event) => props.onFilter(event.target.value as LinkFilter)}>
            <option value="active">{texts.active}</option>
            <option value="closed">{props.buckets ? texts.closed : texts.inactive}</option>
            <option value="all">{texts.all}</option>
          </select>
        </label>
        <button type="button" className="button quiet" onClick={props.onRefresh} disabled={props.loading}>
          <Icon name="refresh" />
          {catalogue().common.refresh}
        </button>
      </div>
    </header>
  );
}
