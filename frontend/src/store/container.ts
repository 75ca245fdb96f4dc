import { useSyncExternalStore } from "react";

export type Listener<S> = (state: S, previous: S) => void;
export type SetState<S> = (partial: S | Partial<S> | ((state: S) => S | Partial<S>), replace?: boolean) => void;

export interface StateContainer<S> {
  setState: SetState<S>;
  getState: () => S;
  getInitialState: () => S;
  subscribe: (listener: Listener<S>) => () => void;
}

export type Initializer<S> = (setState: SetState<S>, getState: () => S, container: StateContainer<S>) => S;

function isMergeable(value: unknown): value is object {
  return typeof value === "object" && value !== null;
}

function create<S>(initializer: Initializer<S>): StateContainer<S> {
  let state: S;
  const listeners = new Set<Listener<S>>();
  const setState: SetState<S> = (partial, replace) => {
    const next = typeof partial === "function" ? (partial as (state: S) => S | Partial<S>)(state) : partial;
    if (Object.is(next, state)) return;
    const previous = state;
    state =
      (replace ?? !isMergeable(next)) ? (next as S) : (Object.assign({}, state, next) as S);
    for (const listener of listeners) listener(state, previous);
  };
  const getState = () => state;
  const container: StateContainer<S> = {
    setState,
    getState,
    getInitialState: () => initialState,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
  const initialState = (state = initializer(setState, getState, container));
  return container;
}

/**
 * The observable container under both stores. Called without an initialiser it answers the factory itself, so
 * `createStateContainer()(init)` equals `createStateContainer(init)`.
 */
export function createStateContainer<S>(): (initializer: Initializer<S>) => StateContainer<S>;
export function createStateContainer<S>(initializer: Initializer<S>): StateContainer<S>;
export function createStateContainer<S>(initializer?: Initializer<S>) {
  return initializer ? create(initializer) : create;
}

const identity = <T,>(value: T) => value;

export function useStateContainer<S, U = S>(
  container: StateContainer<S>,
  selector: (state: S) => U = identity as (state: S) => U,
): U {
  return useSyncExternalStore(
    container.subscribe,
    () => selector(container.getState()),
    () => selector(container.getInitialState()),
  );
}
