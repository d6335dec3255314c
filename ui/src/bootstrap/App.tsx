// The start screen shown while the page starts. Later work mounts the
// sign-in screen and the main window from here.
import { BrandMark } from "../kit";

export function App() {
  return (
    <main className="startup" aria-busy="true">
      <BrandMark />
      <div>Velun</div>
    </main>
  );
}
