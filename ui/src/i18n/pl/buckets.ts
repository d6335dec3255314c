import type { buckets as English } from "../en/buckets";
import type { Shape } from "../shape";
import { formatBytes, formatNumber, pluralForm } from "../format";
import { polishPhrases } from "../phrases";

export const buckets: Shape<typeof English> = {
  pollFailed: "Nie udało się sprawdzić nowych plików w wiaderkach.",
  title: "Utwórz wiaderko",
  menu: "Zbieraj pliki",
  global: "Wiaderka",
  intro:
    "Zbieraj pliki od innych w jednym folderze w chmurze, aby szybko trafiły na Twój komputer, gdy będą potrzebne.",
  titleLabel: "Nazwa wiaderka widoczna dla nadawców",
  expiry: "Wygasa po (dni)",
  maxFiles: "Limit liczby plików (puste pole: bez limitu)",
  maxBytes: "Łączny limit rozmiaru w MB (puste pole: bez limitu)",
  create: "Utwórz wiaderko",
  refusedPrivate:
    "Wiaderka działają tylko w folderach Zwykłych. Wybierz folder bez szyfrowania, aby inni mogli wrzucać do niego pliki.",
  loading: "Wczytywanie wiaderek…",
  empty: "Nie masz jeszcze wiaderek. Utwórz je z menu folderu Zwykłego.",
  list: "Twoje wiaderka",
  revoke: "Unieważnij wiaderko",
  revokeWarning: (a) =>
    `Wiaderko „${a}” przestanie przyjmować pliki. Tej zmiany nie można cofnąć. Wysłane już pliki zostaną w folderze.`,
  confirmRevoke: "Tak, unieważnij",
  copyNow: "Skopiuj link teraz. Po zamknięciu tego okna nie będzie można go ponownie wyświetlić.",
  url: "Link do wysyłania plików",
  qr: "Kod QR wiaderka",
  showQr: "Pokaż kod QR",
  expires: "Wygasa",
  completed: "Odebrane pliki",
  size: "Łączny rozmiar",
  unlimited: "bez limitu",
  refresh: "Odśwież wiaderka",
  receipts: "Kto wysłał pliki",
  receiptsLoading: "Wczytywanie odebranych plików…",
  receiptsEmpty: "Nie odebrano jeszcze żadnych plików.",
  sender: "Nazwa podana przez nadawcę",
  senderNote: "Nadawcy sami wpisują swoje nazwy.",
  anonymous: "Nie podano",
  receivedAt: "Odebrano",
  more: "Pokaż więcej plików",
  hideReceipts: "Ukryj odebrane pliki",
  ready: "Wiaderko utworzone. Użytkownik zobaczy jego link jeden raz, w oknie wiaderka, i tam może go skopiować.",
  arrivals: (a, b) => `Nowe pliki w wiaderku „${a}”: ${polishPhrases.fileCountPhrase(b)}.`,
  createSummary: (a, b, c, d) =>
    `Wiaderko „${a}” · wygasa po ${formatNumber(b)} ${pluralForm("pl", b, {
      one: "dniu",
      few: "dniach",
      many: "dniach",
      other: "dniach",
    })} · ${c === null ? "bez limitu liczby plików" : `limit: ${polishPhrases.fileCountPhrase(c)}`} · ${
      d === null ? "bez limitu rozmiaru" : `rozmiar do ${formatBytes(d)}`
    }`,
  state: {
    active: "Aktywne",
    expired: "Wygasło",
    full: "Limit osiągnięty",
    revoked: "Unieważnione",
  },
};
