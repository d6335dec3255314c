// Page helpers of the assistant conversation window test
// (assistant_conversation_window_test.cpp), put before each of its page
// scripts after the harness's page waits. They find what the user would
// look at in the assistant's dock and tell the test where it is on the
// page, so that the test's pointer and keys act on it; every wait ends on a
// change of the document, never on a timer.

const dock = () => document.querySelector('.assistant-dock');
const inDock = (selector) => [...(dock()?.querySelectorAll(selector) ?? [])];
const textOf = (element) => element?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
// An enabled button of the dock by its text or accessible name.
const dockButton = (name, within = dock()) =>
  [...(within?.querySelectorAll('button') ?? [])].find(
    (button) => !button.disabled && (textOf(button) === name || button.getAttribute('aria-label') === name));

// Waits until two frames have been drawn since the last change.
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

// Brings an element into the middle of its scrolled area and answers where
// its centre lies on the page, once drawn there.
const placeOf = async (element) => {
  element.scrollIntoView({ block: 'center', inline: 'nearest' });
  await painted();
  const box = element.getBoundingClientRect();
  return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
};
const buttonPlace = async (name, within) => placeOf(await wait(() => dockButton(name, within?.()), `the button ${name}`));

// The dock's rectangle on the page, for its screenshots.
const dockBox = () => {
  const box = dock().getBoundingClientRect();
  return { x: Math.round(box.left), y: Math.round(box.top), width: Math.round(box.width), height: Math.round(box.height) };
};

// What the conversation shows now.
const shown = () => ({
  user: inDock('.assistant-user').map(textOf),
  answers: inDock('.assistant-answer:not(.assistant-streaming)').map((bubble) => textOf(bubble.querySelector('.assistant-markdown') ?? bubble)),
  cards: inDock('.assistant-card').length,
  receipts: inDock('.assistant-receipt').map(textOf),
  errors: inDock('.assistant-error, [role=alert]').map(textOf),
  busy: inDock('.assistant-busy').length > 0,
});

// The approval card once it shows a rename of from to to: its headline,
// summary and rows (name, before, after).
const renameCard = (from, to) =>
  wait(() => {
    const card = inDock('.assistant-card').find((one) => one.querySelector('.assistant-card-renames'));
    if (!card) return null;
    const rows = [...card.querySelectorAll('.assistant-card-renames tbody tr')].map((row) =>
      [...row.querySelectorAll('td')].slice(1).map(textOf));
    return rows.some((cells) => cells.includes(from) && cells.some((cell) => cell.includes(to))) && {
      headline: textOf(card.querySelector('h3')),
      summary: textOf(card.querySelector('.assistant-card-summary')),
      rows,
      focused: card.contains(document.activeElement),
    };
  }, `the approval card renaming ${from} to ${to}`);

// The card's primary button (approve) once the card is there and not busy.
const approveButton = () => {
  const card = inDock('.assistant-card').find((one) => one.getAttribute('aria-busy') !== 'true');
  const button = card?.querySelector('.assistant-card-buttons button.primary');
  return button && !button.disabled ? button : null;
};

// Waits until the run is over: nothing streams, nothing waits for the user
// and no busy line is left.
const settled = () =>
  wait(() => !inDock('.assistant-busy, .assistant-streaming, .assistant-card, .assistant-stop').length && shown(),
       'the conversation at rest');

// The answer bubble whose text is text, and its copy button.
const answerBubble = (text) =>
  inDock('.assistant-answer:not(.assistant-streaming)').find((bubble) => textOf(bubble).startsWith(text));
const copyButtonOf = (text) => answerBubble(text)?.querySelector('.assistant-copy');
