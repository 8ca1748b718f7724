// The player's keys, as the desktop viewer has them: each key and what it
// does to a <flic-player>.
const ACTIONS = {
  ' ': (p) => p.toggle(),
  '.': (p) => p.step(1),
  ',': (p) => p.step(-1),
  ArrowRight: (p, e) => p.seekSeconds(e.shiftKey ? 10 : 1),
  ArrowLeft: (p, e) => p.seekSeconds(e.shiftKey ? -10 : -1),
  Home: (p) => p.seek(0),
  '+': (p) => p.setSpeed(p.speed * 2),
  '=': (p) => p.setSpeed(p.speed * 2),
  '-': (p) => p.setSpeed(p.speed / 2),
  0: (p) => p.setSpeed(1),
  l: (p) => p.setLoop(!p.loop),
  L: (p) => p.setLoop(!p.loop),
  f: (p) => p.toggleFullscreen(),
  F: (p) => p.toggleFullscreen(),
  F11: (p) => p.toggleFullscreen(),
};

// Does what key event `e` asks of the player `p`; true when the key was
// one of its keys (the event is then handled).
export function playerKey(p, e) {
  if (e.defaultPrevented || e.ctrlKey || e.metaKey) return false;
  if (e.altKey) {
    if (e.key !== 'Enter') return false;
    p.toggleFullscreen();
    e.preventDefault();
    return true;
  }
  const origin = e.composedPath ? e.composedPath()[0] : e.target;
  // The slider, check box and list keep their own keys; a button its own
  // space and Enter.
  if (origin && (origin.tagName === 'INPUT' || origin.tagName === 'SELECT')) return false;
  if (origin && origin.tagName === 'BUTTON' && (e.key === ' ' || e.key === 'Enter')) return false;
  const action = Object.prototype.hasOwnProperty.call(ACTIONS, e.key) ? ACTIONS[e.key] : null;
  if (!action) return false;
  action(p, e);
  p._wake();
  e.preventDefault();
  return true;
}
