// The start screen shown while the page starts. Later work mounts the
// sign-in screen and the main window from here.
export function App() {
  return (
    <main className="start-screen" aria-busy="true">
      <div className="start-brand">Velun</div>
    </main>
  );
}
