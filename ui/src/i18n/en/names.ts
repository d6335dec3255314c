// Read by the result of checking a typed name.
export const names = {
  empty: "Enter a name.",
  tooLong: "Names can be up to 255 characters long.",
  reserved: "This name can't be used. Choose another one.",
  invalidCharacters: "Names can't contain slashes or control characters.",
  taken: "An item with this name is already here. Choose another name.",
};
