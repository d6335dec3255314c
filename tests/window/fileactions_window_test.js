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
// The dialog's text field once it has the focus, ready for typed keys (a
// change of focus is no change of the document: focusin wakes the wait).
const dialogField = async () => {
  document.addEventListener('focusin', tested);
  try {
    return await wait(() => {
      const field = document.querySelector('.properties-form input[type=text], .properties-form textarea');
      return field && document.activeElement === field && field;
    }, 'the focused dialog field');
  } finally {
    document.removeEventListener('focusin', tested);
  }
};
const dialogGone = () => wait(() => !document.querySelector('.properties-form'), 'the dialog closed');
// No action runs (each ends with a reload of the list): the window takes
// commands again, Upload among them (outside Recently Deleted).
const idle = () => wait(() => buttonNamed('Upload'), 'the window idle');
const selectRow = async (name) => {
  await idle();
  const row = await wait(() => anyRow(name), `the row ${name}`);
  row.click();
  await wait(() => row.getAttribute('aria-selected') === 'true', `${name} selected`);
  return row;
};
// Opens the row's context menu and runs the entry whose label starts with label.
const fromMenu = async (name, label) => {
  await idle();
  const row = await wait(() => anyRow(name), `the row ${name}`);
  const box = row.getBoundingClientRect();
  row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
                                                    clientX: box.left + 40, clientY: box.top + box.height / 2 }));
  const entry = await wait(() => [...document.querySelectorAll('[role=menuitem]')]
    .find((item) => !item.disabled && item.querySelector('.menu-label')?.textContent.startsWith(label)), `the entry ${label}`);
  entry.click();
};
