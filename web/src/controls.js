// The element's look: the picture with controls laid over it that fade while
// it plays, the file's details and notes below.
export const STYLE = `
:host { display: block; font: 15px/1.4 system-ui, sans-serif; color: #e8e8e8; outline: none;
        --accent: #6ab0ff; }
:host(:focus-visible) .stage { box-shadow: 0 0 0 2px var(--accent); }
.stage { position: relative; display: flex; justify-content: center; align-items: center;
         background: #000; min-height: 160px; overflow: hidden; touch-action: pan-y; }
:host(:fullscreen) { background: #000; }
:host(:fullscreen) .stage { height: 100vh; }
:host(:fullscreen) .below { display: none; }
canvas { display: block; image-rendering: pixelated; image-rendering: crisp-edges; cursor: pointer; }
.stage.idle, .stage.idle canvas { cursor: none; }
.bar { position: absolute; left: 0; right: 0; bottom: 0; padding: 18px 10px 6px;
       background: linear-gradient(transparent, rgba(0,0,0,.82) 45%);
       transition: opacity .4s; opacity: 1; }
.stage.idle .bar { opacity: 0; pointer-events: none; }
.seek { position: relative; }
input[type=range] { width: 100%; margin: 0; accent-color: var(--accent); height: 22px; cursor: pointer; }
.tip { position: absolute; bottom: 26px; transform: translateX(-50%); padding: 2px 6px;
       background: #000c; border-radius: 4px; font-size: 13px; white-space: nowrap;
       pointer-events: none; font-variant-numeric: tabular-nums; }
.tip[hidden] { display: none; }
.row { display: flex; flex-wrap: wrap; gap: 6px; align-items: center; }
.time { font-variant-numeric: tabular-nums; min-width: 11em; }
.grow { flex: 1; }
button, select { font: inherit; background: #ffffff1a; color: #fff; border: 1px solid #ffffff40;
         border-radius: 6px; padding: 3px 10px; min-width: 2.4em; min-height: 32px; cursor: pointer; }
button:hover, select:hover { background: #ffffff33; }
select option { background: #222; }
button:disabled, input:disabled, select:disabled { opacity: .4; cursor: default; }
label { display: inline-flex; gap: 4px; align-items: center; }
progress { width: 8em; accent-color: var(--accent); }
progress[hidden] { display: none; }
.below { background: #1a1a1a; padding: 6px 10px; }
.message { padding: 6px 10px; background: #3a3320; color: #fd8; white-space: pre-wrap; }
.message:empty { display: none; }
.status { font-variant-numeric: tabular-nums; color: #b8b8b8; }
.notes { margin: 4px 0 0; padding: 0; list-style: none; max-height: 8em; overflow: auto; }
.notes:empty { display: none; }
.notes li { color: #aaa; }
.notes li.damage { color: #f96; }
`;

export const TEMPLATE = `
<div class="stage" part="stage">
  <canvas part="canvas" width="320" height="200"></canvas>
  <div class="bar" part="controls">
    <div class="seek"><input type="range" min="0" max="0" value="0" aria-label="position (frame)"
      title="Seek: Left, Right, Home"><span class="tip" hidden></span></div>
    <div class="row">
      <button data-do="play" title="Play or pause (space)">&#9654;</button>
      <button data-do="back" title="One frame back (,)">&#9664;|</button>
      <button data-do="step" title="One frame on (.)">|&#9654;</button>
      <span class="time" part="time">--:--.-- / --:--.--</span>
      <span class="grow"></span>
      <button data-do="slower" title="Half the speed (-)">&minus;</button>
      <span class="speed" title="Speed (0: as the file says)">1&times;</span>
      <button data-do="faster" title="Double the speed (+)">+</button>
      <label title="Loop (l)"><input type="checkbox" data-do="loop" checked> loop</label>
      <select data-do="format" aria-label="save as" title="Convert here, on this computer">
        <option value="gif">GIF</option>
        <option value="apng">Animated PNG</option>
        <option value="webm-vp9">WebM (VP9)</option>
        <option value="webm-av1">WebM (AV1)</option>
      </select>
      <button data-do="convert" title="Save the animation in the chosen format">Save as</button>
      <progress max="1" value="0" hidden></progress>
      <button data-do="save" title="Download this frame as PNG">Save frame</button>
      <button data-do="full" title="Fullscreen (f)">Full screen</button>
    </div>
  </div>
</div>
<div class="below">
  <div class="message" part="message" role="status"></div>
  <div class="status" part="status">no animation</div>
  <ul class="notes" part="notes"></ul>
</div>`;
