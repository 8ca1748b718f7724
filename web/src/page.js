// The player's own page (index.html): the file picker and the drop zone,
// several files played one after the other (n and p), ?src=URL from the same
// site, ?bench, and the keys on the whole page.
export function setUpPage() {
  const page = document.getElementById('flic-page');
  if (!page) return;
  const player = page.querySelector('flic-player');
  const picker = document.getElementById('file');
  const zone = document.getElementById('drop');
  const benchOut = document.getElementById('bench');
  const params = new URLSearchParams(location.search);

  let list = [];
  let at = 0;
  const playList = (files) => {
    if (!files || !files.length) return;
    list = Array.from(files);
    at = 0;
    player.loadFile(list[0]);
    player.focus();
  };
  const go = (step) => {
    if (list.length < 2) return false;
    at = (at + step + list.length) % list.length;
    player.loadFile(list[at]);
    return true;
  };
  player.addEventListener('flic-end', () => {
    if (at < list.length - 1) go(1);
  });
  // The drop zone's words step aside once something plays.
  player.addEventListener('flic-load', () => {
    if (zone && !zone.hidden) {
      zone.hidden = true;
      player.fit(); // the player moved up: more room
    }
  });

  picker.addEventListener('change', () => playList(picker.files));

  // A file dropped anywhere on the page.
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', (e) => {
    if (!e.relatedTarget) document.body.classList.remove('dropping');
  });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dropping');
    playList(e.dataTransfer && e.dataTransfer.files);
  });

  // The player's keys work on the whole page, not only when it has focus
  // (then it has seen them itself).
  document.addEventListener('keydown', (e) => {
    if (e.target !== player) {
      if (e.target.closest && e.target.closest('input, select, textarea')) return;
      player.handleKey(e);
    }
    if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return;
    if ((e.key === 'n' && go(1)) || (e.key === 'p' && go(-1))) e.preventDefault();
  });

  if (params.has('bench')) {
    player.addEventListener('flic-load', async () => {
      benchOut.textContent = 'bench: running…';
      const r = await player.bench(2000);
      const { width, height } = player.info;
      const line =
        `bench: ${player.name} ${width} × ${height}: ${r.frames} frames in ` +
        `${(r.ms / 1000).toFixed(2)} s, ${r.fps.toFixed(0)} frames/s decoded`;
      benchOut.textContent = line;
      benchOut.dataset.fps = r.fps.toFixed(1);
      console.log(line);
    });
  }

  const src = params.get('src');
  if (src) {
    let url = null;
    try {
      url = new URL(src, location.href);
    } catch {
      url = null;
    }
    if (!url || url.origin !== location.origin) {
      player.showError(`${src}: refused: only files from this site (${location.origin}) can be named in the address`);
    } else {
      player.src = url.href;
    }
  }
  player.focus();
}
