// The page's linter: the TypeScript rules, and the import boundaries of the
// page's layout, checked on resolved files (an import that does not resolve
// is an error too, so none can slip past the boundaries unseen):
// - only shell/ touches the desktop shell's globals;
// - only the */native.ts modules and api/transport.ts import shell/ (tests
//   install the shell fake, so they may too);
// - kit/ imports nothing of the page but i18n/;
// - dev/ (gallery, harness) is never imported from outside dev/.
import js from "@eslint/js";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import tseslint from "typescript-eslint";

const basePath = import.meta.dirname;

// Every page file outside one folder of src/.
const outside = (folder) => [`./src/!(${folder})/**`, "./src/*.{ts,tsx}"];

const kitIsALeaf = {
  target: "./src/kit",
  from: "./src",
  except: ["./kit", "./i18n"],
  message: " kit/ imports nothing of the page but i18n/.",
};

const devStaysInDev = {
  target: outside("dev"),
  from: "./src/dev",
  message: " dev/ (gallery, harness) is never part of the shipped page.",
};

const shellOnlyThroughNativeModules = {
  target: outside("shell"),
  from: "./src/shell",
  message: " Only */native.ts modules and api/transport.ts reach the shell.",
};

// Files that may import shell/: the native modules, the transport, shell/
// itself, and tests with their helpers (which put the shell fake in place).
const shellImporters = [
  "src/shell/**",
  "src/**/native.ts",
  "src/api/transport.ts",
  "src/**/*.test.{ts,tsx}",
  "src/**/testing/**",
];

const restrictedPaths = (...zones) => ["error", { basePath, zones }];

// The shell's injected globals: window.__VELUN_INTERNALS__ and any other
// __VELUN… name, however they are reached.
const shellGlobals = [
  { selector: "Identifier[name=/^__VELUN/]", message: "Only shell/ touches the shell's globals." },
  { selector: "Literal[value=/^__VELUN/]", message: "Only shell/ touches the shell's globals." },
];

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    plugins: { "import-x": importX },
    settings: {
      "import-x/resolver-next": [
        createNodeResolver({ extensions: [".ts", ".tsx", ".d.ts", ".mjs", ".js", ".json", ".css"] }),
      ],
    },
    rules: {
      "import-x/no-unresolved": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx,mjs}"],
    rules: {
      "import-x/no-restricted-paths": restrictedPaths(kitIsALeaf, devStaysInDev, shellOnlyThroughNativeModules),
      "no-restricted-syntax": ["error", ...shellGlobals],
    },
  },
  {
    files: shellImporters,
    rules: {
      "import-x/no-restricted-paths": restrictedPaths(kitIsALeaf, devStaysInDev),
    },
  },
  {
    files: ["src/shell/**"],
    rules: { "no-restricted-syntax": "off" },
  },
  {
    // Tests and their fakes read replies and arguments as the shell sends them.
    files: ["src/**/*.test.{ts,tsx}", "src/**/testing/**", "src/shell/fakeBridge.ts"],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
  {
    // Node scripts of the build and of the gallery test.
    files: ["**/*.mjs", "eslint.config.js"],
    languageOptions: {
      globals: { process: "readonly", console: "readonly", URL: "readonly", Buffer: "readonly" },
    },
  },
);
