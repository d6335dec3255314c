// Page helpers of the file actions window test (fileactions_window_test.cpp),
// put before each of its page scripts, after the main window's helpers
// (main_window_helpers in signed_in_window.hpp). Every wait ends on a change
// of the document, never on a timer.
const anyRow = (name) => [...document.querySelectorAll('tr[data-row-id]')]
  .find((row) => row.querySelector('.filename')?.textContent.includes(name));
const buttonNamed = (name, within = document) => [...within.querySelectorAll('button')]
  .find((button) => !button.disabled && (button.getAttribute('aria-label') === name || button.textContent.trim() === name));
const press = async (name, within) => (await wait(() => buttonNamed(name, within), `the button ${name}`)).click();
const toast = (text) => wait(() => [...document.querySelectorAll('.toast')].find((t) => t.textContent.includes(text)),
                             `the toast ${text}`);
// The dialog's text field once it has the focus, ready for typed keys.
const dialogField = () => wait(() => {
  const field = document.querySelector('.properties-form input[type=text], .properties-form textarea');
  return field && document.activeElement === field && field;
}, 'the focused dialog field');
const dialogGone = () => wait(() => !document.querySelector('.properties-form'), 'the dialog closed');
const selectRow = async (name) => {
  const row = await wait(() => anyRow(name), `the row ${name}`);
  row.click();
  await wait(() => row.getAttribute('aria-selected') === 'true', `${name} selected`);
  return row;
};
// Opens the row's context menu and runs the entry whose label starts with label.
const fromMenu = async (name, label) => {
  const row = await wait(() => anyRow(name), `the row ${name}`);
  const box = row.getBoundingClientRect();
  row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
                                                    clientX: box.left + 40, clientY: box.top + box.height / 2 }));
  const entry = await wait(() => [...document.querySelectorAll('[role=menuitem]')]
    .find((item) => !item.disabled && item.querySelector('.menu-label')?.textContent.startsWith(label)), `the entry ${label}`);
  entry.click();
};
