// The catalogue's shape is defined by the English catalogue: the Polish one
// must have every key, in the same kinds, with functions of the same
// parameters. `Shape<typeof englishSection>` turns literal texts into string.
export type Shape<T> = T extends string
  ? string
  : T extends (...args: infer A) => string
    ? (...args: A) => string
    : T extends readonly (infer E)[]
      ? readonly Shape<E>[]
      : T extends object
        ? { [K in keyof T]: Shape<T[K]> }
        : T;
