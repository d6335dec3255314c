// Every wait of the testing library ends as soon as its element or condition
// is there; the bound only decides when a missing one counts as a failure.
// Role queries walk the accessibility tree and are slow under load, so the
// bound is far above the one-second default.
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 10_000 });
