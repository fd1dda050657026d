// The root component; the views arrive with the interface work.
export function App() {
  return <div className="shell" />;
}
