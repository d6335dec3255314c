import type { drop as English } from "../en/drop";
import type { Shape } from "../shape";

export const drop: Shape<typeof English> = {
  title: (a) => `Upuść, aby wysłać do „${a}”`,
  note: "Do Velun trafi kopia. Oryginały zostaną na tym komputerze.",
  blocked: "Nie można wysyłać do Ostatnio usuniętych. Otwórz folder i tam upuść pliki.",
};
