import { describe, expect, it } from "vitest";
import { createStateContainer } from "./container";

describe("createStateContainer", () => {
  it("merges objects, replaces on request or for non-objects, and skips identical values", () => {
    const calls: Array<[unknown, unknown]> = [];
    const c = createStateContainer<any>(() => ({ a: 1, b: 2 }));
    c.subscribe((s, p) => calls.push([s, p]));
    const first = c.getState();
    c.setState({ b: 3 });
    expect(c.getState()).toEqual({ a: 1, b: 3 });
    expect(calls[0]).toEqual([{ a: 1, b: 3 }, first]);
    c.setState((s: any) => s);
    expect(calls).toHaveLength(1);
    c.setState({ c: 4 }, true);
    expect(c.getState()).toEqual({ c: 4 });
    c.setState(7);
    expect(c.getState()).toBe(7);
    c.setState(null);
    expect(c.getState()).toBeNull();
    c.setState({ d: 1 }, false);
    expect(c.getState()).toEqual({ d: 1 });
    expect(c.getInitialState()).toBe(first);
  });

  it("calls listeners in subscription order and stops calling removed ones", () => {
    const order: string[] = [];
    const c = createStateContainer(() => ({ n: 0 }));
    const offA = c.subscribe(() => order.push("a"));
    c.subscribe(() => order.push("b"));
    c.setState({ n: 1 });
    offA();
    c.setState({ n: 2 });
    expect(order).toEqual(["a", "b", "b"]);
  });

  it("hands the initialiser setState, getState and the container, and curries without one", () => {
    let seen: unknown[] = [];
    const c = createStateContainer<{ n: number; inc: () => void }>()((set, get, self) => {
      seen = [typeof set, typeof get, self];
      return { n: 0, inc: () => set({ n: get().n + 1 }) };
    });
    c.getState().inc();
    c.getState().inc();
    expect(c.getState().n).toBe(2);
    expect(seen[2]).toBe(c);
  });
});
