import type { help as English } from "../en/help";
import type { Shape } from "../shape";

export const help: Shape<typeof English> = {
  title: "Pomoc",
  close: "Zamknij",
  intro:
    "Zachowaj porządek w chmurze i odzyskaj miejsce na małym dysku. Pobieraj pliki na komputer wtedy, gdy ich potrzebujesz.",
  navigation: "Tematy Pomocy",
  ask: "Zapytaj Asystenta",
  askHint:
    "Pytanie pojawi się w nowej rozmowie. Wyślesz je samodzielnie, a szkic poprzedniej rozmowy pozostanie zapisany.",
  openTitle: "Otwórz Pomoc",
  openNotice: "Otworzy wybrany temat Pomocy w apce.",
  topics: {
    overview: {
      title: "Pierwsze kroki",
      paragraphs: [
        "Wyślij plik lub folder przyciskiem szybkiej wysyłki. Velun zachowa kopię w chmurze. Gdy plik będzie potrzebny, pobierz go z powrotem na komputer.",
        "Większość czynności możesz zlecić Asystentowi. Zmiany zatwierdzasz na karcie przed wykonaniem. Dostępne są też zwykłe menu i ustawienia.",
      ],
      question: "Jak zacząć porządkować pliki w Velun?",
    },
    copies: {
      title: "Kopia, nie lustro",
      paragraphs: [
        "Velun przechowuje kopie plików. Nie synchronizuje automatycznie folderów z komputera. Zmiana lub usunięcie lokalnego pliku nie zmienia kopii w chmurze.",
        "Sama wysyłka nie usuwa pliku z dysku. Najpierw sprawdź, czy wysyłka się zakończyła i kopia jest dostępna. Pobranie przywraca plik na komputer; nie uruchamia synchronizacji.",
      ],
      question: "Jak sprawdzić kopię przed zwolnieniem miejsca na dysku?",
    },
    protected: {
      title: "Chroniony",
      paragraphs: [
        "Chroniony folder wymaga dodatkowego potwierdzenia przy usuwaniu. Użyjesz klucza dostępu, aplikacji uwierzytelniającej albo kodu z e-maila, zależnie od ustawień konta.",
        "Ochrona przed usuwaniem nie oznacza szyfrowania. Możesz dodawać nowe wersje i przywracać starszą treść jako nową wersję. Usunięcie wersji również wymaga potwierdzenia.",
      ],
      question: "Jak działa potwierdzenie usuwania w folderze Chronionym?",
    },
    archive: {
      title: "Archiwum",
      paragraphs: [
        "Każda wersja wysłana do Archiwum ma własną blokadę usuwania na 30 dni. Datę końca blokady zobaczysz w historii wersji.",
        "Nowe wersje można dodawać podczas blokady. Każda otrzymuje swój okres ochrony. Blokady nie można skrócić, także przez administratora.",
      ],
      question: "Gdzie sprawdzę, kiedy kończy się blokada wersji w Archiwum?",
    },
    privacy: {
      title: "Poziomy prywatności",
      paragraphs: [
        "Zwykły pozwala serwerowi przetwarzać treść. Działają w nim wiaderka i Skrzynka mailowa. Prywatny i Sejf szyfrują nowe pliki na komputerze; serwer otrzymuje szyfrogram, nazwy i metadane. AI widzi tylko nazwy, bez treści tych plików.",
        "Lokalne OCR i wyszukiwanie po treści w Prywatnym nie są jeszcze dostępne. Sejf nie przetwarza treści także lokalnie. Nie wpisuj sekretów w nazwy, bo nazwy pozostają widoczne.",
        "Podfolder dziedziczy poziom rodzica lub ma ostrzejszy. Poziom można tylko zaostrzać. Zmiana usuwa dane poddrzewa z indeksów i dotyczy szyfrowania nowych wysyłek; istniejących plików nie szyfruje ponownie.",
      ],
      question: "Który poziom prywatności wybrać dla mojego folderu?",
    },
    recovery: {
      title: "Klucz odzyskiwania",
      paragraphs: [
        "Klucz odzyskiwania pozwala odzyskać dostęp do zaszyfrowanych plików, gdy zabraknie klucza na komputerze. Zapisz go poza Velun, w bezpiecznym miejscu offline.",
        "To sekret. Nie wysyłaj go Asystentowi, e-mailem ani przez link. Sam dostęp do konta nie zastępuje klucza do odszyfrowania plików.",
      ],
      question: "Jak bezpiecznie przechować klucz odzyskiwania?",
    },
    versions: {
      title: "Historia wersji",
      paragraphs: [
        "Przy konflikcie nazw wybierz „Wyślij jako nowszą wersję”, „Zachowaj oba” albo „Pomiń”. Nowszą wersję możesz też wysłać z menu pliku lub przeciągnąć plik na istniejący. Identyczna treść nie tworzy kolejnej wersji.",
        "Historia wersji pokazuje starsze kopie. Pobierzesz je z numerem wersji w nazwie. Przywrócenie tworzy nową wersję, a usunięta wersja trafia do Ostatnio usuniętych na 30 dni. Wszystkie wersje zajmują miejsce.",
        "Rozpoczęcie wysyłania nowszej wersji unieważnia dotychczasowe linki, także gdy później przerwiesz wysyłkę. Po wysłaniu utwórz nowe linki. Samo wykrycie identycznej treści nie unieważnia linków.",
      ],
      question: "Jak odzyskać starszą treść pliku z historii wersji?",
    },
    sharing: {
      title: "Linki do plików",
      paragraphs: [
        "W menu pliku wybierz „Udostępnij…”. Ustaw ważność, hasło sprawdzane przez serwer i limit pobrań. „Wyślij szybko” kończy działanie po pierwszym pobraniu. Link możesz skopiować lub pokazać jako kod QR.",
        "Pełny link jest pokazywany tylko przy tworzeniu, więc skopiuj go od razu. Aktywne linki znajdziesz przy pliku i w „Udostępnione”; możesz je unieważnić.",
        "Dla zaszyfrowanych plików klucz znajduje się po znaku # w linku. Udostępniaj cały link wyłącznie odbiorcy, który ma uzyskać dostęp. Hasło przekaż osobno.",
      ],
      question: "Jak utworzyć link, który przestanie działać po pierwszym pobraniu?",
    },
    buckets: {
      title: "Wiaderka",
      paragraphs: [
        "Wiaderko pozwala innym wysłać pliki do wybranego folderu Zwykłego. Ustaw ważność, limit liczby plików i łącznego rozmiaru. Prywatny i Sejf nie przyjmują wiaderek.",
        "Odbiorca linku może tylko dodawać pliki. Nie widzi ani nie zmienia zawartości folderu. W „Wiaderka” sprawdzisz odebrane pliki i podaną przez nadawcę nazwę; ta nazwa nie potwierdza tożsamości.",
        "Skopiuj link przy tworzeniu lub pokaż kod QR. Możesz go później unieważnić. Po powrocie do apki Velun sprawdza, czy przybyły pliki.",
      ],
      question: "Jak zebrać pliki od innych przez wiaderko?",
    },
    faq: {
      title: "Częste pytania",
      paragraphs: ["Wybierz pytanie, aby zobaczyć odpowiedź. Asystent może pomóc w kolejnych krokach."],
      question: "Pomóż mi wybrać następną czynność w Velun.",
    },
  },
  faq: [
    {
      title: "Czy wysyłka od razu zwalnia dysk?",
      answer:
        "Nie. Velun zapisuje kopię i zostawia lokalny plik. Najpierw sprawdź ukończoną wysyłkę i dostępność kopii, a potem świadomie zdecyduj o lokalnym pliku.",
      question: "Jak sprawdzić, czy mogę bezpiecznie zwolnić miejsce na dysku?",
    },
    {
      title: "Dlaczego nie mogę usunąć wersji?",
      answer:
        "Wersja może mieć aktywną blokadę Archiwum lub trwać wysyłka. W Chronionym potrzebne jest dodatkowe potwierdzenie. Sprawdź datę blokady i komunikat w historii wersji.",
      question: "Dlaczego usunięcie wersji może być zablokowane?",
    },
    {
      title: "Czy AI czyta moje prywatne pliki?",
      answer:
        "Dla folderów Prywatnych i Sejfów AI widzi tylko nazwy. Treść tych plików nie jest przetwarzana przez serwer. Lokalne OCR i wyszukiwanie po treści w Prywatnym nie są jeszcze dostępne.",
      question: "Co Asystent widzi w folderze Prywatnym i Sejfie?",
    },
    {
      title: "Czy przywrócenie usuwa późniejsze wersje?",
      answer:
        "Nie. Przywrócenie starszej treści dodaje kolejną wersję. Dotychczasowa historia pozostaje, a wszystkie zachowane wersje liczą się do limitu miejsca.",
      question: "Jak przywrócić starszą wersję bez utraty późniejszych kopii?",
    },
  ],
};
