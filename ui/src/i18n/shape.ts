// The catalogue's shape is defined by the English catalogue: the Polish one
// must have every key, in the same kinds, with functions of the same
// parameters. `Shape<typeof englishSection>` turns literal texts into string.
// A Polish function with more parameters, other parameter types or another
// kind of value fails the type check; one that declares fewer parameters is
// still assignable (TypeScript allows ignoring arguments), which the shape
// test of the catalogues catches at run time.
export type Shape<T> = T extends string
  ? string
  : T extends (...args: infer A) => string
    ? (...args: A) => string
    : T extends (infer E)[]
      ? Shape<E>[]
      : T extends readonly (infer E)[]
        ? readonly Shape<E>[]
        : T extends object
          ? { [K in keyof T]: Shape<T[K]> }
          : T;
