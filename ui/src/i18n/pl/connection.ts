import type { connection as English } from "../en/connection";
import type { Shape } from "../shape";

export const connection: Shape<typeof English> = {
  retrying: "Brak odpowiedzi z Velun. Ponawiam połączenie…",
};
