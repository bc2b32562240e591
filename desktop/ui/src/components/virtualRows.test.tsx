import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { VirtualRows, virtualFrom } from "./VirtualRows";

afterEach(cleanup);

const table = (count: number) =>
  render(
    <VirtualRows
      items={Array.from({ length: count }, (_, i) => i)}
      rowKey={(i) => i}
      columns={2}
      rowHeight={40}
      head={
        <tr>
          <th>n</th>
          <th>name</th>
        </tr>
      }
      empty={
        <tr>
          <td colSpan={2}>Nothing</td>
        </tr>
      }
      renderRow={(i, row) => (
        <tr {...row} data-row={i}>
          <td>{i}</td>
          <td>row {i}</td>
        </tr>
      )}
    />,
  );

describe("virtual rows", () => {
  it.each([
    [0, 0],
    [1, 1],
    [virtualFrom - 1, virtualFrom - 1],
  ])("draws a short list of %i whole", (count, drawn) => {
    const { container } = table(count);
    expect(container.querySelectorAll("[data-row]").length).toBe(drawn);
    expect(container.querySelector("[data-virtual]")).toBeNull();
    expect(container.textContent?.includes("Nothing")).toBe(count === 0);
  });

  it("draws a long list in part, with spacers that keep its full height", () => {
    const { container } = table(10_000);
    const drawn = container.querySelectorAll("[data-row]");
    expect(container.querySelector("[data-virtual]")).toBeTruthy();
    // Without layout (jsdom) the box measures nothing, so few rows or none
    // are drawn; the browser tests scroll through a real one.
    expect(drawn.length).toBeLessThan(100);
    const spacers = [...container.querySelectorAll("tr[aria-hidden] td")].map((td) =>
      parseFloat((td as HTMLElement).style.height),
    );
    expect(spacers.reduce((a, b) => a + b, 0) + drawn.length * 40).toBe(400_000);
  });
});
