import { render, screen } from "@testing-library/react";
import { QrCode, qrPath } from "./QrCode";

describe("QrCode", () => {
  it("draws module i at column i mod size and row i / size, inside a quiet zone of 4", () => {
    const modules = Array.from({ length: 21 * 21 }, (_, i) => i === 0 || i === 22 || i === 21 * 21 - 1);
    expect(qrPath({ size: 21, modules })).toBe("M0 0h1v1h-1zM1 1h1v1h-1zM20 20h1v1h-1z");
    render(<QrCode matrix={{ size: 21, modules }} className="bucket-qr" label="Bucket QR code" />);
    const image = screen.getByRole("img", { name: "Bucket QR code" });
    expect(image.getAttribute("viewBox")).toBe("-4 -4 29 29");
    expect(image.getAttribute("shape-rendering")).toBe("crispEdges");
    const background = image.querySelector("rect")!;
    expect([background.getAttribute("x"), background.getAttribute("width"), background.getAttribute("fill")]).toEqual([
      "-4",
      "29",
      "#fff",
    ]);
  });
});
