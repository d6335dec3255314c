'use strict';
// The development service's demo model: it reads only the request body (the
// user's words, the granted folders the page attaches to the first message,
// the tool group in use and the tool results so far) and answers the next
// step of a small plan through the real tool contract, in English or Polish.
// It keeps no state between requests: where a conversation stands is read
// from the tool calls and results it is sent.
//
//   tidy / organise / sort / clean / uporządkuj / posprzątaj  a place
//   find / search / znajdź / szukaj  words
//   read / summarise / przeczytaj / streść  a file
//   free up space / zwolnij miejsce
//   share / udostępnij  a cloud file
//   rename X to Y (in the cloud) / zmień nazwę X na Y
// Anything else gets a short help answer.

// The tools outside the core group, by the group that holds them; the base
// tools are in every group.
const baseTools = new Set(['list_local', 'find_local', 'stat_local', 'search_cloud', 'ask_user', 'request_access', 'select_tool_group']);
const groupOnlyTools = {
  sharing: ['create_share', 'list_shares', 'revoke_share'],
  local_content: ['read_local_text'],
};
const outsideCore = new Set(['open_help', 'read_local_text', 'create_share', 'list_shares', 'revoke_share',
  'create_upload_request', 'list_upload_requests', 'revoke_upload_request', 'list_sessions', 'revoke_session',
  'revoke_other_sessions', 'get_inbox', 'set_inbox_enabled', 'set_inbox_senders', 'rotate_inbox_address',
  'list_versions', 'upload_version', 'download_version', 'restore_version', 'recent_changes', 'undo_changes']);

function groupHolds(group, tool) {
  if (group === 'core') return !outsideCore.has(tool);
  return baseTools.has(tool) || (groupOnlyTools[group] || []).includes(tool);
}

function groupFor(tool) {
  if (!outsideCore.has(tool)) return 'core';
  return Object.keys(groupOnlyTools).find((group) => groupOnlyTools[group].includes(tool));
}

// Kind groups of a tidy, by extension.
const kinds = [
  { key: 'documents', en: 'Documents', pl: 'Dokumenty', ext: ['pdf', 'doc', 'docx', 'odt', 'rtf', 'txt', 'md', 'csv', 'xls', 'xlsx', 'ods', 'ppt', 'pptx', 'odp', 'epub', 'tex', 'json', 'xml', 'html'] },
  { key: 'images', en: 'Images', pl: 'Obrazy', ext: ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'tif', 'tiff', 'webp', 'heic', 'svg', 'raw'] },
  { key: 'archives', en: 'Archives', pl: 'Archiwa', ext: ['zip', 'tar', 'gz', 'tgz', 'bz2', 'xz', '7z', 'rar', 'zst'] },
  { key: 'audio', en: 'Audio', pl: 'Audio', ext: ['mp3', 'wav', 'flac', 'ogg', 'm4a', 'aac', 'opus'] },
  { key: 'video', en: 'Video', pl: 'Wideo', ext: ['mp4', 'mov', 'mkv', 'avi', 'webm', 'm4v', 'wmv'] },
];

const places = [
  { place: 'documents', folder: 'Documents', words: ['documents', 'dokumenty', 'dokumentów', 'dokumentach'] },
  { place: 'desktop', folder: 'Desktop', words: ['desktop', 'biurko', 'biurka', 'biurku', 'pulpit', 'pulpitu'] },
  { place: 'downloads', folder: 'Downloads', words: ['downloads', 'pobrane', 'pobranych'] },
];

const largeFileBytes = 1024 * 1024;

// --- Reading the request -------------------------------------------------

function textsOf(content) {
  if (typeof content === 'string') return [content];
  if (!Array.isArray(content)) return [];
  return content.filter((block) => block && block.type === 'text').map((block) => String(block.text));
}

function isToolResults(message) {
  return message && message.role === 'user' && Array.isArray(message.content)
    && message.content.some((block) => block && block.type === 'tool_result');
}

// The context the page attaches to the first user message, and that
// message's own words.
function splitContext(text) {
  const at = text.indexOf('{"appContext"');
  if (at < 0) return { words: text, context: null };
  try {
    return { words: text.slice(0, at).trim(), context: JSON.parse(text.slice(at)).appContext };
  } catch {
    return { words: text, context: null };
  }
}

function resultValue(block) {
  const content = typeof block.content === 'string' ? block.content : textsOf(block.content).join('');
  try {
    const parsed = JSON.parse(content);
    return parsed && typeof parsed === 'object' && 'untrustedData' in parsed ? parsed.untrustedData : parsed;
  } catch {
    return content;
  }
}

// What the request says: the words of the turn, the granted folders, the
// tool group in use and the steps of this turn so far (each step the calls
// of one model reply with their results).
function readRequest(body) {
  const messages = Array.isArray(body && body.messages) ? body.messages : [];
  let context = null;
  let turnAt = -1;
  messages.forEach((message, index) => {
    if (!message || message.role !== 'user' || isToolResults(message)) return;
    turnAt = index;
    if (context === null) {
      for (const text of textsOf(message.content)) context = context || splitContext(text).context;
    }
  });
  const turnTexts = turnAt >= 0 ? textsOf(messages[turnAt].content) : [];
  const words = turnTexts.length > 0 ? splitContext(turnTexts[0]).words : '';
  const steps = [];
  for (const message of messages.slice(turnAt + 1)) {
    if (message.role === 'assistant' && Array.isArray(message.content)) {
      const calls = message.content.filter((block) => block && block.type === 'tool_use');
      if (calls.length > 0) steps.push({ calls: calls.map(({ id, name, input }) => ({ id, name, input: input || {} })), results: new Map() });
    } else if (isToolResults(message) && steps.length > 0) {
      for (const block of message.content) {
        if (block && block.type === 'tool_result') {
          steps[steps.length - 1].results.set(block.tool_use_id, { value: resultValue(block), error: block.is_error === true });
        }
      }
    }
  }
  const roots = context && Array.isArray(context.grantedLocalRoots) ? context.grantedLocalRoots.filter((root) => typeof root === 'string') : [];
  const appContext = body && body.appContext;
  return {
    words,
    lang: isPolish(words) ? 'pl' : 'en',
    roots,
    contentAccess: Boolean(context && context.localContentAccess),
    toolGroup: appContext && typeof appContext.toolGroup === 'string' ? appContext.toolGroup : 'core',
    capabilities: Array.isArray(body && body.capabilities) ? body.capabilities : [],
    // A group switch is bookkeeping, not a step of a plan.
    steps: steps.filter((step) => !step.calls.every((call) => call.name === 'select_tool_group')),
  };
}

function isPolish(text) {
  return /[ąćęłńóśźż]/i.test(text)
    || /\b(uporządkuj|posprzątaj|znajdź|szukaj|przeczytaj|streść|zwolnij|udostępnij|zmień|dokumenty|pobrane|biurko|pliki|plik|moje|co|jak|czy|potrafisz|możesz|proszę|dzień|dobry|hej|mam)\b/i.test(text);
}

// --- Steps of a plan -------------------------------------------------------

let callCount = 0;
function call(name, input) {
  callCount += 1;
  return { type: 'tool_use', id: `toolu_demo_${Date.now().toString(36)}_${callCount}`, name, input };
}

const say = (text) => ({ blocks: [{ type: 'text', text }], stopReason: 'end_turn' });
const act = (text, calls) => ({ blocks: [...(text ? [{ type: 'text', text }] : []), ...calls], stopReason: 'tool_use' });

// Switches to the group holding `tool` when the group in use does not.
function switchFor(request, tool) {
  if (groupHolds(request.toolGroup, tool)) return null;
  const group = groupFor(tool);
  const text = request.lang === 'pl' ? 'Przełączam narzędzia.' : 'Switching tools.';
  return act(text, [call('select_tool_group', { group })]);
}

const lastStep = (request) => request.steps[request.steps.length - 1];
const stepOf = (request, name) => request.steps.find((step) => step.calls.some((one) => one.name === name));
const resultsOf = (step, name) =>
  step.calls.filter((one) => one.name === name).map((one) => ({ call: one, result: step.results.get(one.id) }));

const baseName = (path) => path.replace(/\/+$/, '').split('/').pop();
const joinPath = (dir, name) => `${dir.replace(/\/+$/, '')}/${name}`;
const covers = (root, path) => path === root || path.startsWith(`${root.replace(/\/+$/, '')}/`);
const isHome = (root) => /^\/home\/[^/]+\/?$/.test(root) || root === '/root';

// The place named by the words: an absolute path or a standard folder.
function placeOf(words) {
  const path = words.match(/(?:^|\s)(\/[^\s"'„”]*[^\s"'„”.,!?])/);
  if (path) return { place: 'folder', path: path[1], folder: baseName(path[1]) };
  const lower = words.toLowerCase();
  return places.find((one) => one.words.some((word) => lower.includes(word))) || null;
}

// The local path of a place within the granted folders, or null.
function pathIn(roots, place) {
  if (place.place === 'folder') return roots.some((root) => covers(root, place.path)) ? place.path : null;
  const own = roots.find((root) => baseName(root) === place.folder);
  if (own) return own;
  const home = roots.find(isHome);
  return home ? joinPath(home, place.folder) : null;
}

function itemsOf(value) {
  return value && Array.isArray(value.items) ? value.items : [];
}

function kindOf(name) {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return null;
  const ext = name.slice(dot + 1).toLowerCase();
  return kinds.find((kind) => kind.ext.includes(ext)) || null;
}

function list(names, lang) {
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} ${lang === 'pl' ? 'i' : 'and'} ${names[names.length - 1]}`;
}

// Access to a place: the granted path, a request for access, or an answer
// when access was refused.
function access(request, place) {
  const path = pathIn(request.roots, place);
  if (path) return { path };
  const asked = stepOf(request, 'request_access');
  if (!asked) {
    const pl = request.lang === 'pl';
    const text = pl ? `Potrzebuję dostępu do folderu ${place.folder}.` : `I need access to ${place.folder} first.`;
    const input = { place: place.place, path: place.place === 'folder' ? place.path : '' };
    return { reply: act(text, [call('request_access', input)]) };
  }
  const [{ result }] = resultsOf(asked, 'request_access');
  const value = result && !result.error ? result.value : null;
  const roots = value && Array.isArray(value.roots) ? value.roots.filter((root) => typeof root === 'string') : [];
  const granted = value && value.granted === true && roots.length > 0;
  if (!granted) {
    return { reply: say(request.lang === 'pl'
      ? 'Bez dostępu nie mogę zajrzeć do tego folderu. Poproś ponownie, gdy zechcesz go udostępnić.'
      : 'Without access I cannot look into that folder. Ask again when you want to grant it.') };
  }
  return { path: pathIn(roots, place) || roots[0] };
}

// --- Flows -------------------------------------------------------------------

function tidy(request) {
  const pl = request.lang === 'pl';
  const place = placeOf(request.words);
  if (!place) {
    return say(pl
      ? 'Który folder mam uporządkować? Napisz na przykład „Uporządkuj Dokumenty” albo podaj pełną ścieżkę.'
      : 'Which folder should I tidy? Say for example "Tidy my Documents" or give a full path.');
  }
  const listed = stepOf(request, 'list_local');
  if (!listed) {
    const { path, reply } = access(request, place);
    if (reply) return reply;
    return act(pl ? `Sprawdzam, co jest w ${path}.` : `Looking at what is in ${path}.`, [call('list_local', { path, cursor: '' })]);
  }
  const moved = stepOf(request, 'move_local');
  if (moved) return tidySummary(request, moved);
  const [{ call: listing, result }] = resultsOf(listed, 'list_local');
  if (!result || result.error) {
    return say(pl ? 'Nie udało się odczytać tego folderu.' : 'I could not list that folder.');
  }
  const folder = listing.input.path;
  const items = itemsOf(result.value);
  const present = new Set(items.filter((item) => item.kind === 'folder').map((item) => String(item.name)));
  const files = items.filter((item) => item.kind === 'file' && typeof item.path === 'string' && !String(item.name).startsWith('.'));
  const groups = new Map();
  for (const file of files) {
    const kind = kindOf(String(file.name));
    if (!kind) continue;
    const name = pl ? kind.pl : kind.en;
    if (!groups.has(name)) groups.set(name, []);
    groups.get(name).push(file);
  }
  if (groups.size === 0) {
    return say(pl
      ? `W ${folder} nie ma luźnych plików do pogrupowania. Jest tu już porządek.`
      : `There are no loose files to group in ${folder}. It is already tidy.`);
  }
  const calls = [];
  for (const name of groups.keys()) {
    if (!present.has(name)) calls.push(call('create_folder', { location: 'local', parent: folder, name, privacyLevel: null }));
  }
  let count = 0;
  for (const [name, members] of groups) {
    for (const file of members) {
      if (count >= 400) break;
      calls.push(call('move_local', { sourcePath: file.path, destinationPath: joinPath(folder, name) }));
      count += 1;
    }
  }
  const names = list([...groups.keys()], request.lang);
  return act(pl
    ? `Proponuję pogrupować ${count} plików według rodzaju: ${names}. Zatwierdź zmiany na karcie.`
    : `I suggest grouping ${count} files by kind: ${names}. Approve the changes on the card.`, calls);
}

function tidySummary(request, step) {
  const pl = request.lang === 'pl';
  const done = resultsOf(step, 'move_local').filter(({ result }) => result && !result.error);
  if (done.length === 0) return say(pl ? 'Nic nie zostało przeniesione.' : 'Nothing was moved.');
  const counts = new Map();
  for (const { call: one } of done) {
    const group = baseName(one.input.destinationPath);
    counts.set(group, (counts.get(group) || 0) + 1);
  }
  const parts = [...counts].map(([group, n]) => `${n} → ${group}`);
  return say(pl
    ? `Gotowe: przeniesiono ${done.length} plików (${parts.join(', ')}). Zmianę można cofnąć w historii zmian.`
    : `Done: moved ${done.length} files (${parts.join(', ')}). You can undo the change from the change history.`);
}

// The subject of a request: its words after the verb, without fillers.
const fillers = new Set(['the', 'a', 'an', 'my', 'me', 'for', 'file', 'files', 'called', 'named', 'please', 'in', 'cloud',
  'mi', 'mój', 'moje', 'plik', 'pliki', 'pliku', 'o', 'nazwie', 'proszę', 'w', 'chmurze']);
function subject(words, verbs) {
  const rest = words.replace(verbs, ' ').replace(/["'„”“]/g, ' ').replace(/[.!?]+$/, '');
  return rest.split(/\s+/).filter((word) => word !== '' && !fillers.has(word.toLowerCase())).join(' ');
}

const findVerbs = /\b(find|search(?:\s+for)?|look\s+for|where\s+is)\b|znajdź|wyszukaj|szukaj/gi;
const findInput = (path, nameContains, minSize = '') =>
  ({ path, nameContains, extensions: '', minSize, maxSize: '', modifiedBefore: '', modifiedAfter: '' });

function find(request) {
  const pl = request.lang === 'pl';
  const query = subject(request.words, findVerbs);
  if (query === '') return say(pl ? 'Czego mam szukać?' : 'What should I look for?');
  const asked = request.steps[0];
  if (!asked) {
    const calls = request.roots.slice(0, 4).map((root) => call('find_local', findInput(root, query)));
    calls.push(call('search_cloud', { query, folderId: '' }));
    return act(pl ? `Szukam „${query}”.` : `Searching for "${query}".`, calls);
  }
  const local = resultsOf(asked, 'find_local').flatMap(({ result }) => (result && !result.error ? itemsOf(result.value) : []));
  const cloud = resultsOf(asked, 'search_cloud').flatMap(({ result }) =>
    (result && !result.error && Array.isArray(result.value) ? result.value : []));
  const localNames = local.slice(0, 10).map((item) => item.path || item.name);
  const cloudNames = cloud.slice(0, 10).map(hitName);
  if (localNames.length === 0 && cloudNames.length === 0) {
    return say(pl ? `Nie znalazłem niczego pasującego do „${query}”.` : `I found nothing matching "${query}".`);
  }
  const lines = [pl ? `Znalazłem dla „${query}”:` : `Found for "${query}":`];
  if (localNames.length > 0) lines.push(`${pl ? 'Na tym komputerze' : 'On this computer'}: ${localNames.join(', ')}`);
  if (cloudNames.length > 0) lines.push(`${pl ? 'W Velun' : 'In Velun'}: ${cloudNames.join(', ')}`);
  if (request.roots.length === 0) {
    lines.push(pl ? 'Na tym komputerze szukam tylko w udostępnionych folderach, a żaden nie jest udostępniony.'
      : 'On this computer I search only granted folders, and none is granted.');
  }
  return say(lines.join('\n'));
}

function hitItem(hit) {
  if (hit && hit.file) return { id: hit.file.id, name: hit.file.name, kind: 'file', path: hit.path };
  if (hit && hit.folder) return { id: hit.folder.id, name: hit.folder.name, kind: 'folder', path: hit.path };
  return hit && typeof hit.id === 'string' ? { id: hit.id, name: hit.name, kind: hit.kind, private: true } : null;
}

function hitName(hit) {
  const item = hitItem(hit);
  if (!item) return '?';
  return item.path ? `${item.path.replace(/\/+$/, '')}/${item.name}`.replace(/^\/+/, '/') : item.name;
}

const readVerbs = /\b(read|summari[sz]e|summary\s+of|open|show)\b|przeczytaj|streść|pokaż/gi;

function read(request) {
  const pl = request.lang === 'pl';
  if (!request.capabilities.includes('read_local_text')) {
    return say(pl ? 'Ta wersja Velun nie czyta treści plików.' : 'This Velun version does not read file contents.');
  }
  const name = subject(request.words, readVerbs);
  if (name === '') return say(pl ? 'Który plik mam przeczytać?' : 'Which file should I read?');
  const switched = switchFor(request, 'read_local_text');
  if (switched) return switched;
  const readStep = stepOf(request, 'read_local_text');
  if (readStep) {
    const [{ call: one, result }] = resultsOf(readStep, 'read_local_text');
    if (!result || result.error) {
      return say(pl ? `Nie mogę przeczytać ${one.input.path}.` : `I cannot read ${one.input.path}.`);
    }
    const text = typeof result.value === 'string' ? result.value : String((result.value && result.value.text) || '');
    const lines = text.split(/\r?\n/).filter((line) => line.trim() !== '').slice(0, 5);
    if (lines.length === 0) return say(pl ? `${one.input.path} jest pusty.` : `${one.input.path} is empty.`);
    return say(`${pl ? `Początek ${one.input.path}` : `The start of ${one.input.path}`}:\n${lines.map((line) => `> ${line}`).join('\n')}`);
  }
  if (name.startsWith('/')) return act('', [call('read_local_text', { path: name })]);
  const found = stepOf(request, 'find_local');
  if (!found) {
    if (request.roots.length === 0) {
      return say(pl ? 'Najpierw udostępnij folder, w którym jest ten plik, na przykład pisząc „Uporządkuj Dokumenty”.'
        : 'First grant the folder that holds this file, for example by saying "Tidy my Documents".');
    }
    return act(pl ? `Szukam pliku „${name}”.` : `Looking for "${name}".`,
      request.roots.slice(0, 4).map((root) => call('find_local', findInput(root, name))));
  }
  const file = resultsOf(found, 'find_local')
    .flatMap(({ result }) => (result && !result.error ? itemsOf(result.value) : []))
    .find((item) => item.kind === 'file' && typeof item.path === 'string');
  if (!file) return say(pl ? `Nie znalazłem pliku „${name}”.` : `I found no file named "${name}".`);
  return act(pl ? `Czytam ${file.path}.` : `Reading ${file.path}.`, [call('read_local_text', { path: file.path })]);
}

function freeSpace(request) {
  const pl = request.lang === 'pl';
  if (request.roots.length === 0) {
    return say(pl ? 'Najpierw udostępnij folder, na przykład pisząc „Uporządkuj Pobrane”.'
      : 'First grant a folder, for example by saying "Tidy my Downloads".');
  }
  const [first, second, third] = request.steps;
  if (!first) {
    const calls = request.roots.slice(0, 4).map((root) => call('find_local', findInput(root, '', String(largeFileBytes))));
    calls.push(call('search_cloud', { query: 'Private', folderId: '' }));
    return act(pl ? 'Szukam największych plików.' : 'Looking for the largest files.', calls);
  }
  if (!second) {
    const large = resultsOf(first, 'find_local')
      .flatMap(({ result }) => (result && !result.error ? itemsOf(result.value) : []))
      .filter((item) => item.kind === 'file' && typeof item.path === 'string' && Number(item.size) >= largeFileBytes)
      .sort((a, b) => Number(b.size) - Number(a.size))
      .slice(0, 5);
    if (large.length === 0) return say(pl ? 'Nie ma tu dużych plików do przeniesienia.' : 'There are no large files to move.');
    const folder = resultsOf(first, 'search_cloud')
      .flatMap(({ result }) => (result && !result.error && Array.isArray(result.value) ? result.value : []))
      .map(hitItem)
      .find((item) => item && item.kind === 'folder' && item.private);
    if (!folder) {
      return say(pl ? 'Załóż w Velun prywatny folder o nazwie Private, a przeniosę do niego duże pliki.'
        : 'Create a private Velun folder named Private and I will move the large files there.');
    }
    const names = list(large.map((item) => item.name), request.lang);
    return act(pl
      ? `Największe pliki to ${names}. Proponuję przesłać je do prywatnego folderu ${folder.name}, a potem przenieść oryginały do Kosza.`
      : `The largest files are ${names}. I suggest uploading them to your private folder ${folder.name}, then moving the originals to the Trash.`,
    large.map((item) => call('upload', { sourcePath: item.path, folderId: folder.id })));
  }
  if (!third) {
    const uploaded = resultsOf(second, 'upload').filter(({ result }) => result && !result.error);
    if (uploaded.length === 0) return say(pl ? 'Nic nie zostało przesłane, więc niczego nie usuwam.' : 'Nothing was uploaded, so nothing goes to the Trash.');
    return act(pl
      ? 'Kopie są bezpieczne w Velun. Teraz mogę przenieść oryginały do Kosza.'
      : 'The copies are safe in Velun. Now I can move the originals to the Trash.',
    uploaded.map(({ call: one }) => call('trash_local', { path: one.input.sourcePath })));
  }
  const trashed = resultsOf(third, 'trash_local').filter(({ result }) => result && !result.error).length;
  return say(pl ? `Gotowe: ${trashed} oryginałów jest w Koszu, ich kopie w Velun.` : `Done: ${trashed} originals are in the Trash, their copies in Velun.`);
}

function firstCloudHit(step, kind) {
  return resultsOf(step, 'search_cloud')
    .flatMap(({ result }) => (result && !result.error && Array.isArray(result.value) ? result.value : []))
    .map(hitItem)
    .find((item) => item && (!kind || item.kind === kind));
}

const shareVerbs = /\b(share)\b|udostępnij/gi;

function share(request) {
  const pl = request.lang === 'pl';
  const name = subject(request.words, shareVerbs);
  if (name === '') return say(pl ? 'Który plik mam udostępnić?' : 'Which file should I share?');
  const switched = switchFor(request, 'create_share');
  if (switched) return switched;
  const [searched, shared] = request.steps;
  if (!searched) return act(pl ? `Szukam „${name}” w Velun.` : `Looking for "${name}" in Velun.`, [call('search_cloud', { query: name, folderId: '' })]);
  if (!shared) {
    const file = firstCloudHit(searched, 'file');
    if (!file) return say(pl ? `Nie znalazłem w Velun pliku „${name}”.` : `I found no Velun file named "${name}".`);
    return act(pl ? `Proponuję link do ${file.name}, ważny 7 dni.` : `I suggest a link to ${file.name}, valid for 7 days.`,
      [call('create_share', { fileId: file.id, mode: 'link', expiresInHours: 168, password: null, maxDownloads: null })]);
  }
  const [{ result }] = resultsOf(shared, 'create_share');
  if (!result || result.error) return say(pl ? 'Link nie został utworzony.' : 'No link was made.');
  const url = result.value && typeof result.value.url === 'string' ? ` ${result.value.url}` : '';
  return say(pl ? `Link jest gotowy.${url}` : `The link is ready.${url}`);
}

function renameCloud(request) {
  const pl = request.lang === 'pl';
  const match = request.words.match(/(?:rename|zmień\s+nazwę)\s+(.+?)\s+(?:to|na)\s+(.+?)(?:\s+(?:in\s+the\s+cloud|in\s+velun|w\s+chmurze|w\s+velun))?[.!]?$/i);
  if (!match) {
    return say(pl ? 'Napisz na przykład „Zmień nazwę Plan.md na Plan 2026.md w chmurze”.'
      : 'Say for example "Rename Plan.md to Plan 2026.md in the cloud".');
  }
  const [from, to] = [match[1], match[2]].map((one) => one.replace(/["'„”“]/g, '').trim());
  const [searched, renamed] = request.steps;
  if (!searched) return act(pl ? `Szukam „${from}” w Velun.` : `Looking for "${from}" in Velun.`, [call('search_cloud', { query: from, folderId: '' })]);
  if (!renamed) {
    const item = firstCloudHit(searched);
    if (!item) return say(pl ? `Nie znalazłem w Velun „${from}”.` : `I found nothing named "${from}" in Velun.`);
    return act(pl ? `Proponuję zmienić nazwę ${item.name} na ${to}.` : `I suggest renaming ${item.name} to ${to}.`,
      [call('rename_cloud', { items: [{ id: item.id, kind: item.kind, newName: to }] })]);
  }
  const [{ result }] = resultsOf(renamed, 'rename_cloud');
  if (!result || result.error) return say(pl ? 'Nazwa nie została zmieniona.' : 'The name was not changed.');
  return say(pl ? `Gotowe: teraz nazywa się ${to}.` : `Done: it is now called ${to}.`);
}

function help(request) {
  return say(request.lang === 'pl'
    ? [
      'To model demonstracyjny lokalnego serwisu. Spróbuj:',
      '• „Uporządkuj Dokumenty” (albo Biurko, Pobrane, pełną ścieżkę)',
      '• „Znajdź raport”',
      '• „Streść Plan.md”',
      '• „Zwolnij miejsce”',
      '• „Udostępnij Plan.md”',
      '• „Zmień nazwę Plan.md na Plan 2026.md w chmurze”',
    ].join('\n')
    : [
      'This is the development service\'s demo model. Try:',
      '• "Tidy my Documents" (or Desktop, Downloads, a full path)',
      '• "Find report"',
      '• "Summarise Plan.md"',
      '• "Free up space"',
      '• "Share Plan.md"',
      '• "Rename Plan.md to Plan 2026.md in the cloud"',
    ].join('\n'));
}

const intents = [
  { test: /\b(rename)\b|zmień\s+nazwę/i, flow: renameCloud },
  { test: /\b(share)\b|udostępnij/i, flow: share },
  { test: /\bfree\s+up\b|\bspace\b|zwolnij\s+miejsce/i, flow: freeSpace },
  { test: /\b(tidy|organi[sz]e|sort|clean)\b|uporządkuj|posprzątaj|porządek/i, flow: tidy },
  { test: /\b(read|summari[sz]e|summary)\b|przeczytaj|streść/i, flow: read },
  { test: /\b(find|search|look\s+for|where\s+is)\b|znajdź|wyszukaj|szukaj/i, flow: find },
];

// The next reply to a request body: content blocks and the stop reason.
function demoReply(body) {
  const request = readRequest(body);
  const intent = intents.find((one) => one.test.test(request.words));
  return (intent ? intent.flow : help)(request);
}

// The reply as the stream's events.
function demoEvents(body) {
  const { blocks, stopReason } = demoReply(body);
  const events = [{ event: 'message_start', data: { type: 'message_start', message: { id: 'msg_demo', usage: { input_tokens: 10, cache_read_input_tokens: 0 } } } }];
  blocks.forEach((block, index) => {
    if (block.type === 'text') {
      events.push({ event: 'content_block_start', data: { type: 'content_block_start', index, content_block: { type: 'text', text: '' } } });
      events.push({ event: 'content_block_delta', data: { type: 'content_block_delta', index, delta: { type: 'text_delta', text: block.text } } });
    } else {
      events.push({ event: 'content_block_start', data: { type: 'content_block_start', index, content_block: { type: 'tool_use', id: block.id, name: block.name, input: {} } } });
      events.push({ event: 'content_block_delta', data: { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: JSON.stringify(block.input) } } });
    }
    events.push({ event: 'content_block_stop', data: { type: 'content_block_stop', index } });
  });
  events.push({ event: 'message_delta', data: { type: 'message_delta', usage: { output_tokens: 20 }, delta: { stop_reason: stopReason } } });
  events.push({ event: 'message_stop', data: { type: 'message_stop' } });
  events.push({ event: 'velun_usage', data: { costMicroUsd: 0, servedModel: 'velun-demo' } });
  return events;
}

module.exports = { demoReply, demoEvents, groupHolds };
