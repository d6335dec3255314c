import { describe, expect, it } from "vitest";
import type { ApiClient } from "../../api/client";
import type { CloudActionApi } from "./cloud";
import type { DescriptionApi } from "./metadata";
import type { RuntimeApi } from "./runtime";

// The runtime's narrow views of the service must be ones the real client fills.
type Fits<Narrow, Real extends Narrow> = Real;

describe("the service client", () => {
  it("serves every view the tool runtime takes", () => {
    const fits: [Fits<RuntimeApi, ApiClient>?, Fits<CloudActionApi, ApiClient>?, Fits<DescriptionApi, ApiClient>?] = [];
    expect(fits).toEqual([]);
  });
});
