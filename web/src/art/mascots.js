/* ===== zib art: mascots, pet reactions, meter icons ===== */
// The art is drawn here as SVG text from the page's own numbers and colours; what
// leaves this module is markup (see lib/html.js).
const art = (function () {
  const MASCOT_INFO = {
    sushi: {
      label: 'zib 🥷', tip: 'hi-yah! 🥷',
      emoji: ['🍣', '🥢', '✨', '💛', '🍙'],
      lines: [
        '*tiny sushi roll wiggle* 🍣',
        'zib does a wasabi-powered happy hop 🥢',
        'nori hug accepted. morale +12 ✨',
        'zib chirps from under the headband 🥷',
        'soy sauce sparkle. zib loves that 💛',
      ],
    },
    egg: {
      label: 'zib 🐣', tip: 'pet me! 🫶',
      emoji: ['💛', '🐣', '✨', '🥚', '💕'],
      lines: [
        '*zib wiggles happily* 💛',
        'boop! zib is delighted 🐣',
        'zib nuzzles your cursor ✨',
        '*content little chirp* 🎵',
        'zib loves you back 💖',
      ],
    },
    pizza: {
      label: 'zib 🍕', tip: 'pet me! 🍕',
      emoji: ['🍕', '🧀', '🍅', '✨', '🏙️'],
      lines: [
        'cheese pull detected. zib is thriving 🧀',
        'zib folds itself NY-style and leans in 🍕',
        'dough belly pat accepted. elite texture ✨',
        'Boston slice energy. zib says pahk the bugs 🏙️',
        'extra pepperoni morale buff secured 🍅',
      ],
    },
    eagle: {
      label: 'zib 🦅', tip: 'freedom! 🦅',
      emoji: ['🦅', '🇺🇸', '⭐', '📜', '🎆'],
      lines: [
        'freedom eagle accepts the head pat 🦅',
        'constitutional morale bonus applied 📜',
        'zib launches a tiny fireworks salute 🎆',
        'liberty mode approves this pet 🇺🇸',
        'eagle screech detected. ship with honor ⭐',
      ],
    },
    racing: {
      label: 'zib 🏎️', tip: 'box box! 📻',
      emoji: ['🏁', '🔧', '🏎️', '📻', '⛽'],
      lines: [
        "Just leave me alone, I know what I'm doing 😤",
        'I am stupid. I am stupid. 🤦',
        'My brakes are on fire! 🔥',
        'Box box! - No! In, in, in! 📻',
        'I have no power! I HAVE NO POWER! 🔌',
        'Honestly, what are we doing? Racing or ping pong?! 🏓',
        "My seat's full of water! - ...must be the water 💧",
        "There's a giant lizard on the track! 🦎",
        'Came face-to-face with Godzilla there, mate 🦎',
        'Yabba dabba doo! 🤠',
        'Engine feels good - much slower than before. Amazing 🙃',
        'ALL THE TIME YOU HAVE TO LEAVE A SPACE 😤',
        "Doesn't turn, won't stop, no traction - apart from that, great 👍",
        "Tyres are gone. I'm driving on hopes and dreams 🛞",
        'Is that rain? - Define rain. - ...okay, it is rain ☔',
        'Car feels like a shopping trolley. A fast one, though 🛒',
        "What's plan B? - We're on plan F, mate. Push now 📋",
      ],
    },
    jungle: {
      label: 'zib 🐍', tip: 'into the jungle! 🌴',
      emoji: ['🌴', '🍌', '✨', '🪲', '💚'],
      lines: [
        'zib swings through the canopy for another pet 🌴',
        'banana bonus acquired 🍌',
        'tiny jungle victory dance unlocked ✨',
        'zib rustles the leaves approvingly 💚',
        'vine boop registered. expedition morale up 🧭',
      ],
      // the jungle mascot takes turns, one animal per drawing
      animals: [
        { key: 'snake', emoji: '🐍' },
        { key: 'parrot', emoji: '🦜' },
        { key: 'giraffe', emoji: '🦒' },
        { key: 'dino', emoji: '🦖' },
      ],
    },
  };

  let artIdSeq = 0;        // svg ids (gradients, clips) must never collide
  let artJungleTurn = 0;   // which jungle animal comes next
  let artClipSeq = 0;      // meter icon clip ids: zmc1, zmc2, ...

  const artUid = p => 'z' + p + (++artIdSeq);
  const artN = v => Math.round(v * 100) / 100;
  const artTheme = t => (Object.prototype.hasOwnProperty.call(MASCOT_INFO, t) ? t : 'sushi');

  /* five-pointed star path; inner radius defaults to a chunky 0.48 */
  function artStar(cx, cy, R, r) {
    r = r == null ? R * 0.48 : r;
    let d = '';
    for (let i = 0; i < 10; i++) {
      const a = -Math.PI / 2 + i * Math.PI / 5, k = i % 2 ? r : R;
      d += (i ? 'L' : 'M') + artN(cx + k * Math.cos(a)) + ' ' + artN(cy + k * Math.sin(a));
    }
    return d + 'Z';
  }

  function artTear(x, y, s) {
    return `<path d="M${x} ${y} C${artN(x + 1.6 * s)} ${artN(y + 2.6 * s)} ${artN(x + 2.2 * s)} ${artN(y + 3.6 * s)} ${artN(x + 2.2 * s)} ${artN(y + 4.6 * s)} A${artN(2.2 * s)} ${artN(2.2 * s)} 0 0 1 ${artN(x - 2.2 * s)} ${artN(y + 4.6 * s)} C${artN(x - 2.2 * s)} ${artN(y + 3.6 * s)} ${artN(x - 1.6 * s)} ${artN(y + 2.6 * s)} ${x} ${y}Z" fill="#9CC7FF"/>` +
      `<circle cx="${artN(x - 0.8 * s)}" cy="${artN(y + 4.4 * s)}" r="${artN(0.6 * s)}" fill="#fff" opacity=".8"/>`;
  }

  function artSvg(inner, shadowRx) {
    return '<svg class="zib-art" viewBox="0 0 128 128" width="100%" height="100%" aria-hidden="true" focusable="false">' +
      `<ellipse cx="64" cy="120" rx="${shadowRx || 34}" ry="5" fill="#3C2F5A" opacity=".13"/>` + inner + '</svg>';
  }

  /* The face the nigiri and the jungle crew share.
     (cx, cy) = centre between the eyes, gap = half the eye distance, r = eye radius. */
  function artFace(cx, cy, gap, r, mood, opt) {
    opt = opt || {};
    const ink = '#3A3230', lx = cx - gap, rx = cx + gap;
    const sw = artN(Math.max(1.9, r * 0.55));
    const my = cy + r * 2.4;
    const line = d => `<path d="${d}" fill="none" stroke="${ink}" stroke-width="${sw}" stroke-linecap="round" stroke-linejoin="round"/>`;
    const roundEyes = ey => [lx, rx].map(x =>
      `<circle cx="${x}" cy="${artN(ey)}" r="${r}" fill="${ink}"/>` +
      `<circle cx="${artN(x + r * 0.38)}" cy="${artN(ey - r * 0.4)}" r="${artN(r * 0.38)}" fill="#fff"/>`).join('');
    const smile = (w, h) => line(`M${artN(cx - w)} ${artN(my)} Q${cx} ${artN(my + h)} ${artN(cx + w)} ${artN(my)}`);
    let eyes, mouth, extra = '';
    switch (mood) {
      case 'sleepy':
        eyes = [lx, rx].map(x => line(`M${artN(x - r * 1.15)} ${artN(cy)} Q${x} ${artN(cy + r * 1.3)} ${artN(x + r * 1.15)} ${artN(cy)}`)).join('');
        mouth = `<ellipse cx="${cx}" cy="${artN(my + r * 0.4)}" rx="${artN(r * 0.5)}" ry="${artN(r * 0.62)}" fill="${ink}"/>`;
        break;
      case 'star':
        eyes = [lx, rx].map(x => `<path d="${artStar(x, cy, r * 1.55)}" fill="#FFC83A" stroke="${ink}" stroke-width="${artN(sw * 0.62)}" stroke-linejoin="round"/>`).join('');
        mouth = smile(r * 1.35, r * 1.3);
        break;
      case 'sad':
        extra = line(`M${artN(lx - r * 1.2)} ${artN(cy - r * 1.3)} L${artN(lx + r * 0.9)} ${artN(cy - r * 2.1)}`) +
                line(`M${artN(rx + r * 1.2)} ${artN(cy - r * 1.3)} L${artN(rx - r * 0.9)} ${artN(cy - r * 2.1)}`) +
                artTear(artN(lx - r * 0.4), artN(cy + r * 1.6), r * 0.42);
        eyes = roundEyes(cy + r * 0.45);
        mouth = line(`M${artN(cx - r * 1.1)} ${artN(my + r * 0.9)} Q${cx} ${artN(my - r * 0.2)} ${artN(cx + r * 1.1)} ${artN(my + r * 0.9)}`);
        break;
      case 'happy': eyes = roundEyes(cy); mouth = smile(r * 1.4, r * 1.35); break;
      case 'cheer': eyes = roundEyes(cy); mouth = smile(r * 0.9, r * 0.8); break;
      default: eyes = roundEyes(cy); mouth = smile(r * 1.1, r * 0.5);
    }
    const cheeks = opt.cheeks === false ? '' : [lx - r * 0.9, rx + r * 0.9].map(x =>
      `<ellipse cx="${artN(x)}" cy="${artN(cy + r * 2)}" rx="${artN(r * 1.2)}" ry="${artN(r * 0.72)}" fill="#FFAEC1" opacity="${opt.cheekOpacity || .7}"/>`).join('');
    return cheeks + extra + eyes + (opt.mouth === false ? '' : mouth);
  }

  /* ---------- egg: the soft blob ---------- */
  function artEgg(mood) {
    const ink = '#5A5470';
    const stroke = (d, w, c) => `<path d="${d}" fill="none" stroke="${c || ink}" stroke-width="${w || 2.6}" stroke-linecap="round" stroke-linejoin="round"/>`;
    const ovalEyes = [51, 77].map(x => `<g class="eye"><ellipse cx="${x}" cy="63" rx="5" ry="7" fill="${ink}"/><circle cx="${x + 1.7}" cy="59.6" r="2.1" fill="#fff"/><circle cx="${x - 1.6}" cy="66.4" r="1" fill="#fff" opacity=".7"/></g>`).join('');
    const wide = `<path d="M53 77.5 Q64 80 75 77.5 Q73 90 64 90 Q55 90 53 77.5Z" fill="${ink}"/><path d="M58.5 86.6 Q64 82.6 69.5 86.6 Q67 89.6 64 89.6 Q61 89.6 58.5 86.6Z" fill="#FF8FB5"/>`;
    let face;
    switch (mood) {
      case 'star':
        face = [51, 77].map(x => `<path d="${artStar(x, 63, 9)}" fill="#FF6FA5" stroke="#F0508C" stroke-width="1.2" stroke-linejoin="round"/>`).join('') + wide;
        break;
      case 'sleepy':
        face = stroke('M45 63 Q51 69 57 63') + stroke('M71 63 Q77 69 83 63') + `<ellipse cx="64" cy="82" rx="3" ry="3.4" fill="${ink}"/>`;
        break;
      case 'sad':
        face = stroke('M42 53 L56 48.5', 2.4) + stroke('M86 53 L72 48.5', 2.4) +
          [51, 77].map(x => `<circle cx="${x}" cy="66" r="5" fill="${ink}"/><circle cx="${x + 1.2}" cy="68.4" r="1.5" fill="#fff"/>`).join('') +
          artTear(45.5, 71.5, 1.55) + stroke('M56 87 Q64 80.5 72 87');
        break;
      case 'cheer':
        face = ovalEyes + stroke('M57.5 80 Q64 85.5 70.5 80');
        break;
      default:
        face = ovalEyes + wide;
    }
    return artSvg(
      // little arms curling down
      stroke('M29 70 C18 73 15 82 19 91', 6, '#FFD3E2') + stroke('M99 70 C110 73 113 82 109 91', 6, '#FFD3E2') +
      '<path d="M64 13 C87 13 103 47 103 76 C103 101 86 115 64 115 C42 115 25 101 25 76 C25 47 41 13 64 13Z" fill="#FFFDFB" stroke="#FFE0EC" stroke-width="3"/>' +
      '<path d="M95 84 C93 100 82 109 66 111 C84 104 92 96 96 78Z" fill="#FFE9F1"/>' +
      '<ellipse cx="48" cy="32" rx="6" ry="9" transform="rotate(28 48 32)" fill="#fff"/>' +
      '<ellipse cx="38" cy="77" rx="7.5" ry="4.6" fill="#FFC2D6" opacity=".85"/><ellipse cx="90" cy="77" rx="7.5" ry="4.6" fill="#FFC2D6" opacity=".85"/>' +
      face, 33);
  }

  /* ---------- sushi: the ninja nigiri ---------- */
  function artNinja(mood) {
    const O = '#463B36', R = '#FDFBF5';
    const arm = (d, hx, hy) =>
      `<path d="${d}" fill="none" stroke="${O}" stroke-width="14" stroke-linecap="round"/>` +
      `<path d="${d}" fill="none" stroke="${R}" stroke-width="9.2" stroke-linecap="round"/>` +
      `<circle cx="${hx}" cy="${hy}" r="7.6" fill="${R}" stroke="${O}" stroke-width="2.4"/>`;
    const grains = [[40, 98, 20], [54, 103, -10], [86, 99, -25], [74, 104, 15], [36, 84, 70]]
      .map(([x, y, a]) => `<ellipse cx="${x}" cy="${y}" rx="3" ry="1.5" transform="rotate(${a} ${x} ${y})" fill="#EDE6D6"/>`).join('');
    return artSvg(
      // feet
      `<ellipse cx="49" cy="112" rx="9" ry="5" fill="${R}" stroke="${O}" stroke-width="2.4"/><ellipse cx="79" cy="112" rx="9" ry="5" fill="${R}" stroke="${O}" stroke-width="2.4"/>` +
      // right arm raised (our left), left arm low
      arm('M33 80 C24 74 20 66 18 56', 17, 53) +
      arm('M96 88 C102 93 106 96 110 99', 111, 100) +
      // rice body
      `<path d="M28 62 C28 46 44 40 64 40 C84 40 100 46 100 62 L101 94 C101 105 88 110 64 110 C40 110 27 105 27 94Z" fill="${R}" stroke="${O}" stroke-width="2.4" stroke-linejoin="round"/>` +
      grains +
      // salmon slice draped over the top
      `<path d="M22 58 C23 40 44 30 66 31 C88 32 106 41 106 58 C106 65 100 66 96 62 C86 54 74 52 64 53 C52 54 40 58 33 64 C28 68 22 65 22 58Z" fill="#FF8A5E" stroke="${O}" stroke-width="2.4" stroke-linejoin="round"/>` +
      '<path d="M36 42 Q42 49 40 58 M52 35 Q58 43 56 53 M70 33 Q76 41 74 52 M87 37 Q93 45 91 56" fill="none" stroke="#FFC7AE" stroke-width="2.6" stroke-linecap="round"/>' +
      '<path d="M44 38 Q56 33 68 34" fill="none" stroke="#FFD9C8" stroke-width="2" stroke-linecap="round" opacity=".8"/>' +
      // headband, knot on the right, tails flying out
      `<path d="M99 66 C106 58 114 58 122 52 C120 61 112 66 102 69Z" fill="#37322F" stroke="${O}" stroke-width="1.6" stroke-linejoin="round"/>` +
      `<path d="M100 70 C108 70 115 74 123 73 C118 80 109 78 100 74Z" fill="#37322F" stroke="${O}" stroke-width="1.6" stroke-linejoin="round"/>` +
      `<path d="M28 66 C50 61 78 61 100 65 L100 74 C78 70 50 70 28 75Z" fill="#37322F"/>` +
      '<path d="M32 68.5 C52 64.6 76 64.6 96 67.8" fill="none" stroke="#5A534E" stroke-width="1.4" stroke-linecap="round"/>' +
      `<circle cx="99" cy="69.5" r="4.6" fill="#37322F" stroke="${O}" stroke-width="1.4"/>` +
      artFace(64, 86, 12, 4.3, mood), 36);
  }

  /* ---------- pizza: the running slice ---------- */
  function artPizza(mood) {
    const B = '#4A2C1A', g = artUid('pz');
    const line = (d, w) => `<path d="${d}" fill="none" stroke="${B}" stroke-width="${w || 2.5}" stroke-linecap="round" stroke-linejoin="round"/>`;
    const whites = [53, 76].map(x => `<ellipse cx="${x}" cy="57" rx="8.6" ry="9.2" fill="#fff" stroke="${B}" stroke-width="2"/>`).join('');
    const pupils = (dy, star) => [53, 76].map(x => star
      ? `<path d="${artStar(x + 0.8, 58 + dy, 5.8)}" fill="#E23B34" stroke="#B0231C" stroke-width=".8" stroke-linejoin="round"/>`
      : `<circle cx="${x + 1.2}" cy="${58 + dy}" r="4.4" fill="${B}"/><circle cx="${x + 2.7}" cy="${56 + dy}" r="1.5" fill="#fff"/>`).join('');
    const grin = `<path d="M54.5 70 Q64.5 73 74.5 70 Q72.6 81.5 64.5 81.5 Q56.4 81.5 54.5 70Z" fill="${B}"/><path d="M59 78.2 Q64.5 74.8 70 78.2 Q67.5 81 64.5 81 Q61.5 81 59 78.2Z" fill="#FF7F7F"/>`;
    const cocky = line('M68 44.5 Q77 38.6 86 45', 2.8);
    let face;
    switch (mood) {
      case 'star': face = whites + pupils(0, true) + cocky + grin; break;
      case 'sleepy': face = line('M45.5 58 Q53 64 60.5 58') + line('M68.5 58 Q76 64 83.5 58') + `<ellipse cx="64.5" cy="74" rx="3" ry="3.4" fill="${B}"/>`; break;
      case 'sad': face = whites + pupils(3) + line('M44.5 48 L59 44') + line('M84.5 48 L70 44') + line('M57.5 79 Q64.5 72.5 71.5 79'); break;
      case 'cheer': face = whites + pupils(0) + cocky + line('M58.5 72 Q64.5 77 70.5 72'); break;
      default: face = whites + pupils(0) + cocky + grin;
    }
    const pep = (x, y, r) => `<circle cx="${x}" cy="${y}" r="${r}" fill="#E8402A" stroke="#B92D1C" stroke-width="1.4"/>` +
      `<circle cx="${artN(x - r * 0.35)}" cy="${artN(y - r * 0.2)}" r="${artN(r * 0.16)}" fill="#A82516"/><circle cx="${artN(x + r * 0.3)}" cy="${artN(y + r * 0.35)}" r="${artN(r * 0.14)}" fill="#A82516"/><circle cx="${artN(x + r * 0.25)}" cy="${artN(y - r * 0.45)}" r="${artN(r * 0.12)}" fill="#FF8C73"/>`;
    const mush = (x, y, a) => `<g transform="rotate(${a} ${x} ${y})"><path d="M${x - 4.6} ${y} C${x - 4.6} ${y - 5.6} ${x + 4.6} ${y - 5.6} ${x + 4.6} ${y}Z" fill="#EBDCC4" stroke="#A98C6B" stroke-width="1.1" stroke-linejoin="round"/><path d="M${x - 1.8} ${y} L${x - 2} ${y + 4} L${x + 2} ${y + 4} L${x + 1.8} ${y}" fill="#F7EEDD" stroke="#A98C6B" stroke-width="1.1" stroke-linejoin="round"/></g>`;
    const herb = (x, y, a) => `<ellipse cx="${x}" cy="${y}" rx="2.6" ry="1.3" transform="rotate(${a} ${x} ${y})" fill="#57B84B"/>`;
    return artSvg(
      `<defs><linearGradient id="${g}" x1="0" y1="0" x2="0" y2="1"><stop offset=".35" stop-color="#FBD24A"/><stop offset="1" stop-color="#F2B233"/></linearGradient></defs>` +
      // motion puffs
      '<circle cx="13" cy="98" r="6" fill="#E6E3EC"/><circle cx="6" cy="90" r="4" fill="#E6E3EC"/><circle cx="19" cy="108" r="4.5" fill="#ECE9F1"/><circle cx="9" cy="106" r="3" fill="#ECE9F1"/>' +
      // running legs
      '<path d="M57 95 L50 105 L41 109" fill="none" stroke="#5A3A22" stroke-width="4.4" stroke-linecap="round" stroke-linejoin="round"/>' +
      '<path d="M71 95 L76 106 L86 111" fill="none" stroke="#5A3A22" stroke-width="4.4" stroke-linecap="round" stroke-linejoin="round"/>' +
      '<ellipse cx="38.5" cy="109.5" rx="5.5" ry="3.4" fill="#5A3A22"/><ellipse cx="89" cy="111.5" rx="5.5" ry="3.4" fill="#5A3A22"/>' +
      // cheese and toppings
      `<path d="M16 34 Q64 23 112 34 L67.5 104 Q64 109 60.5 104Z" fill="url(#${g})" stroke="#F1B434" stroke-width="2.5" stroke-linejoin="round"/>` +
      '<path d="M25 44 Q30 54 35 60" fill="none" stroke="#FCE07A" stroke-width="2.4" stroke-linecap="round"/>' +
      pep(31, 44, 5.6) + pep(97, 44, 5.6) + pep(66, 92, 4.8) +
      mush(39, 62, -14) + mush(89.5, 62, 14) +
      herb(64, 42, 20) + herb(93, 53, 35) + herb(47, 77, -40) + herb(80.5, 78, -15) +
      // crust
      '<path d="M11 33 Q64 16 117 33 Q120 39 114 42 Q64 28 14 42 Q8 39 11 33Z" fill="#F5A623" stroke="#D98912" stroke-width="2.2" stroke-linejoin="round"/>' +
      '<g fill="#D98912"><circle cx="22" cy="34" r="1.1"/><circle cx="38" cy="29.6" r="1.2"/><circle cx="55" cy="27.6" r="1"/><circle cx="72" cy="27.6" r="1.2"/><circle cx="89" cy="29.6" r="1"/><circle cx="106" cy="34" r="1.1"/><circle cx="47" cy="32" r=".9"/><circle cx="81" cy="32" r=".9"/></g>' +
      '<path d="M24 30 Q64 19 104 30" fill="none" stroke="#FFC766" stroke-width="1.6" stroke-linecap="round"/>' +
      face, 32);
  }

  /* ---------- eagle: the commander ---------- */
  function artEagle(mood) {
    const O = '#2B2A28', W = '#F7F2E8', G = '#F3C64E', clip = artUid('eg');
    const line = (d, c, w) => `<path d="${d}" fill="none" stroke="${c || O}" stroke-width="${w || 2.5}" stroke-linecap="round" stroke-linejoin="round"/>`;
    const wing = `<path d="M46 62 C36 50 20 42 4 39 C6 45 8 49 12 51 C7 53 8 57 13 59 C9 62 11 66 17 66 C14 70 18 73 24 72 C23 77 29 79 35 77 C37 81 43 81 47 76Z" fill="${W}" stroke="${O}" stroke-width="2.4" stroke-linejoin="round"/>` +
      line('M44 68 C35 58 24 52 12 47', '#B51F2F', 4.2) + line('M40 74 C34 70 28 67 22 66', '#D8CFC0', 1.6);
    const foot = x => line(`M${x - 5} 108.5 L${x - 7} 114 M${x} 109 L${x} 115.5 M${x + 5} 108.5 L${x + 7} 114`, '#E0A526', 3.2) +
      `<ellipse cx="${x}" cy="108" rx="7" ry="3" fill="#E0A526"/>`;
    const eyesWhite = px => [55, 73].map((x, i) => `<circle cx="${x}" cy="44.5" r="5" fill="#fff" stroke="${O}" stroke-width="1.8"/><circle cx="${x + (i ? -px : px)}" cy="45.1" r="2.5" fill="${O}"/><circle cx="${x + (i ? -px : px) + 0.9}" cy="44.1" r=".8" fill="#fff"/>`).join('');
    const fierce = line('M47.5 37 L59.5 41') + line('M80.5 37 L68.5 41');
    let face;
    switch (mood) {
      case 'star': face = fierce + [55, 73].map(x => `<path d="${artStar(x, 45, 6.2)}" fill="#F2B33C" stroke="${O}" stroke-width="1.2" stroke-linejoin="round"/>`).join(''); break;
      case 'happy': case 'cheer': face = eyesWhite(0) + line('M49.5 38 Q55 34.5 60.5 37.5') + line('M67.5 37.5 Q73 34.5 78.5 38'); break;
      case 'sleepy': face = line('M50 44.5 Q55 49 60 44.5') + line('M68 44.5 Q73 49 78 44.5'); break;
      case 'sad': face = eyesWhite(1.8) + line('M48.5 40 L60 36') + line('M79.5 40 L68 36'); break;
      default: face = fierce + eyesWhite(1.8);
    }
    const shield = 'M48 66 L80 66 L80 85 C80 97 72 103 64 107 C56 103 48 97 48 85Z';
    return artSvg(
      `<defs><clipPath id="${clip}"><path d="${shield}"/></clipPath></defs>` +
      wing + `<g transform="translate(128 0) scale(-1 1)">${wing}</g>` +
      foot(54) + foot(74) +
      `<ellipse cx="64" cy="82" rx="21" ry="26" fill="#5D3A1D" stroke="${O}" stroke-width="2.4"/>` +
      // sash lines ending in arrow tips
      line('M49 90 L32 107', G, 2.6) + line('M79 90 L96 107', G, 2.6) +
      `<path d="M27.5 112 L29.6 103.6 L36 110Z M100.5 112 L98.4 103.6 L92 110Z" fill="${G}" stroke="${O}" stroke-width="1.2" stroke-linejoin="round"/>` +
      // shield: red and white stripes under a navy band with a star
      `<g clip-path="url(#${clip})"><rect x="46" y="64" width="36" height="46" fill="#fff"/>` +
      [52, 60, 68, 76].map(x => `<rect x="${x}" y="74" width="4" height="36" fill="#C8283A"/>`).join('') +
      '<rect x="46" y="64" width="36" height="11" fill="#1F3A6E"/></g>' +
      `<path d="${artStar(64, 69.8, 3.8)}" fill="#fff"/>` +
      `<path d="${shield}" fill="none" stroke="${G}" stroke-width="2.6" stroke-linejoin="round"/>` +
      // crest, head, headband
      `<path d="M46 32 Q40 22 42 12 Q49 18 54 22 Q53 11 59 4 Q63 13 66 19 Q69 9 77 6 Q76 15 75 21 Q82 15 90 15 Q87 26 82 32Z" fill="${W}" stroke="${O}" stroke-width="2.2" stroke-linejoin="round"/>` +
      `<ellipse cx="64" cy="44" rx="21" ry="20" fill="${W}" stroke="${O}" stroke-width="2.4"/>` +
      `<path d="M81.6 30.4 C89.6 27.4 95.6 30.4 101.6 26.4 C99.6 33.4 91.6 35.4 83.6 35.4Z M82.6 33.4 C89.6 35.4 94.6 40.4 100.6 40.4 C95.6 45.4 88.6 42.4 81.6 37.4Z" fill="#D8292F" stroke="${O}" stroke-width="1.6" stroke-linejoin="round"/>` +
      `<path d="M46.2 31 Q64 23.6 81.8 31 L83.8 36.6 Q64 29.6 44.2 36.6Z" fill="#D8292F" stroke="${O}" stroke-width="1.8" stroke-linejoin="round"/>` +
      '<path d="M51 30.4 Q64 26.4 77 30.4" fill="none" stroke="#F06A6E" stroke-width="1.2" stroke-linecap="round"/>' +
      face +
      // hooked beak
      `<path d="M56 51 C58.5 48 69.5 48 72 51 C72.5 58 68.5 62.5 63.5 65 C64.6 60.5 62 57.5 57.4 56.5 C56.2 54.9 55.6 52.9 56 51Z" fill="#F2B33C" stroke="${O}" stroke-width="2" stroke-linejoin="round"/>` +
      line('M58.2 53.5 Q64 51.9 69.8 53.5', '#C98A1E', 1.3),
      40);
  }

  /* ---------- racing: the kart kid ---------- */
  function artKart(mood) {
    const O = '#22304A', ink = '#3A3230', skin = '#F4C6A0';
    const line = (d, w, c) => `<path d="${d}" fill="none" stroke="${c || ink}" stroke-width="${w || 2.2}" stroke-linecap="round" stroke-linejoin="round"/>`;
    const ovalEye = `<g class="eye"><ellipse cx="80" cy="45" rx="2.7" ry="3.7" fill="${ink}"/><circle cx="81.1" cy="43.4" r="1.1" fill="#fff"/></g>`;
    const brow = line('M76 40 Q80 37.4 84.2 39.4', 2);
    const grin = `<path d="M75.6 53.4 Q80.4 54 84.8 52.4 Q84 59.6 79.6 59.6 Q76.2 59.2 75.6 53.4Z" fill="${ink}"/><path d="M76.3 53.9 Q80.4 54.5 84.3 53.1 L84 55.2 Q80.2 56.4 76.7 55.8Z" fill="#fff"/>`;
    let face;
    switch (mood) {
      case 'star': face = `<path d="${artStar(80, 45, 4.8)}" fill="#FFD23B" stroke="${ink}" stroke-width="1" stroke-linejoin="round"/>` + brow + grin; break;
      case 'cheer': face = ovalEye + brow + line('M76.6 54.4 Q80.6 57.4 84.4 53.8'); break;
      case 'sleepy': face = line('M76.4 45.5 Q80 48.5 83.6 45.5') + `<ellipse cx="80.6" cy="55.4" rx="2" ry="2.4" fill="${ink}"/>`; break;
      case 'sad': face = ovalEye + line('M76 40.4 L83.8 38.4', 2) + line('M77.6 58 Q80.6 55.2 83.4 57.6', 2); break;
      default: face = ovalEye + brow + grin;
    }
    const tyre = (x, y, r) => `<circle cx="${x}" cy="${y}" r="${r}" fill="#39415A" stroke="${O}" stroke-width="2"/><circle cx="${x}" cy="${y}" r="${artN(r * 0.42)}" fill="#CBD5E6"/><circle cx="${x}" cy="${y}" r="${artN(r * 0.14)}" fill="#39415A"/>` +
      `<path d="M${artN(x - r * 0.7)} ${artN(y - r * 0.45)} A${artN(r * 0.8)} ${artN(r * 0.8)} 0 0 1 ${artN(x - r * 0.1)} ${artN(y - r * 0.8)}" fill="none" stroke="#5A6482" stroke-width="1.6" stroke-linecap="round"/>`;
    return artSvg(
      // speed lines
      line('M4 84 L14 84 M2 92 L10 92 M6 76 L12 76', 2, '#C9D3E6') +
      // rear wing with its red end plate
      '<path d="M22 78 L19 62" stroke="#2B2F3F" stroke-width="4" stroke-linecap="round"/>' +
      `<rect x="8" y="56" width="27" height="7" rx="2.5" fill="#2B2F3F" stroke="${O}" stroke-width="1.6"/><rect x="5" y="51" width="8" height="17" rx="2.5" fill="#E23B34" stroke="${O}" stroke-width="1.6"/>` +
      // driver: red top, arm on the wheel
      `<path d="M50 82 C48 68 54 61 64 61 C74 61 79 68 78 82Z" fill="#E23B34" stroke="${O}" stroke-width="2"/>` +
      '<path d="M61 67 Q61 74 62 80" fill="none" stroke="#fff" stroke-width="2" opacity=".5" stroke-linecap="round"/>' +
      '<ellipse cx="93" cy="70" rx="3" ry="8.5" transform="rotate(16 93 70)" fill="none" stroke="#2B2F3F" stroke-width="3.2"/>' +
      `<path d="M70 68 C77 70 82 71 89 70" fill="none" stroke="${O}" stroke-width="8" stroke-linecap="round"/><path d="M70 68 C77 70 82 71 89 70" fill="none" stroke="#E23B34" stroke-width="5" stroke-linecap="round"/>` +
      `<circle cx="90.5" cy="70" r="3.6" fill="${skin}" stroke="${O}" stroke-width="1.6"/>` +
      // kart body, darker underside, red nose, number disc
      `<path d="M17 85 C17 78 24 75 32 75 L50 75 C54 78 76 78 82 76 L106 83 C114 85 118 89 118 93 C118 96 116 98 112 98 L24 98 C19 98 17 93 17 85Z" fill="#2E86DE" stroke="${O}" stroke-width="2.2" stroke-linejoin="round"/>` +
      '<path d="M20 92 L117 92 C117 95 115 97 112 97 L24 97 C21.5 97 20.4 95 20 92Z" fill="#1F6FC0"/>' +
      `<path d="M104 82.4 L107 83 C114 85 118 89 118 93 C118 96 116 98 112 98 L102 98 C104 92 104 87 104 82.4Z" fill="#E23B34" stroke="${O}" stroke-width="2" stroke-linejoin="round"/>` +
      '<path d="M28 80 L46 80" stroke="#7FB9F0" stroke-width="2.4" stroke-linecap="round"/>' +
      `<circle cx="62" cy="87" r="8" fill="#fff" stroke="${O}" stroke-width="1.6"/><text x="62" y="91.4" text-anchor="middle" font-family="Arial,Helvetica,sans-serif" font-weight="900" font-size="12.5" fill="#E23B34">3</text>` +
      tyre(32, 101, 16) + tyre(100, 104, 11) +
      // head in profile, facing forward
      `<circle cx="70" cy="46" r="17" fill="${skin}" stroke="${O}" stroke-width="2.2"/>` +
      `<path d="M86.2 43.6 Q90.4 46.6 86.4 49.6" fill="${skin}" stroke="${O}" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>` +
      '<ellipse cx="74.6" cy="51.6" rx="3.8" ry="2.3" fill="#FF9EB0" opacity=".75"/>' +
      face +
      // helmet, goggles pushed up
      `<path d="M53.4 52 C50 32 60 25 71 25 C82 25 88.5 29.5 89 34 L75 34 C70 34.5 67.5 40 67.5 48 L66 62.4 C59 61.4 55 57 53.4 52Z" fill="#F07B24" stroke="${O}" stroke-width="2.2" stroke-linejoin="round"/>` +
      '<path d="M54.2 53 C56 57.4 59.6 60.6 66 61.8 L66.6 55 C61 54.6 57.2 53.8 54.2 53Z" fill="#D9631A"/>' +
      '<path d="M58 33 Q61 28.4 67 27.4" fill="none" stroke="#FFB07A" stroke-width="2.4" stroke-linecap="round"/>' +
      line('M56.6 34 Q71 25.6 88 32.4', 3, '#6B7280') +
      '<ellipse cx="80" cy="30" rx="6.4" ry="4.2" fill="#AEB8C8" stroke="#4B5563" stroke-width="1.8"/><path d="M77 28.8 Q79 27.2 81.6 27.6" fill="none" stroke="#fff" stroke-width="1.3" stroke-linecap="round"/>',
      44);
  }

  /* ---------- jungle crew ---------- */
  function artSnake(mood) {
    const O = '#2E5A2E', G = '#5FB84A', D = '#4A9E38';
    const tube = (d, c, w) => `<path d="${d}" fill="none" stroke="${O}" stroke-width="${w + 4.8}" stroke-linecap="round" stroke-linejoin="round"/><path d="${d}" fill="none" stroke="${c}" stroke-width="${w}" stroke-linecap="round" stroke-linejoin="round"/>`;
    return artSvg(
      // darker coil at the bottom with the tail flicking up
      tube('M98 108 C108 106 114 100 117 91', D, 7) +
      tube('M64 113 C40 113 26 110 26 103 C26 96 42 93 64 93 C86 93 102 96 102 103 C102 110 88 113 64 113', D, 14) +
      // the S of the body on top
      tube('M60 50 C86 56 98 70 82 79 C66 88 42 82 40 95 C39 103 52 106 70 104', G, 15) +
      '<path d="M72 62 C84 66 90 72 84 76 M48 90 C54 86 62 85 70 85" fill="none" stroke="#8FD47A" stroke-width="3" stroke-linecap="round" opacity=".85"/>' +
      // a peek of forked tongue under the chin
      '<path d="M52 54 L52 66 L48.6 70.4 M52 66 L55.4 70.4" fill="none" stroke="#E23B34" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>' +
      `<ellipse cx="52" cy="40" rx="24" ry="20.5" fill="${G}" stroke="${O}" stroke-width="2.4"/>` +
      '<ellipse cx="42" cy="28" rx="6.4" ry="3.4" transform="rotate(-22 42 28)" fill="#8FD47A" opacity=".85"/>' +
      `<circle cx="62" cy="25.6" r="2" fill="${D}"/><circle cx="69" cy="30" r="1.6" fill="${D}"/><circle cx="34" cy="36" r="1.6" fill="${D}"/>` +
      artFace(52, 39, 9.5, 3.7, mood, { cheekOpacity: .9 }), 42);
  }

  function artParrot(mood) {
    const O = '#2A4A2E', G = '#4FBE5A';
    return artSvg(
      // branch
      '<path d="M10 106 C40 102 90 104 118 100" fill="none" stroke="#7A4E2A" stroke-width="7" stroke-linecap="round"/>' +
      '<path d="M96 102 C102 96 108 94 114 93" fill="none" stroke="#7A4E2A" stroke-width="3.4" stroke-linecap="round"/>' +
      '<path d="M112 93 C116 86 124 88 124 88 C122 94 116 96 112 93Z" fill="#57B84B"/>' +
      // tail feathers
      `<path d="M56 96 C52 106 50 116 54 124 C60 116 62 106 62 98Z" fill="#3AA0D8" stroke="${O}" stroke-width="2" stroke-linejoin="round"/>` +
      `<path d="M64 98 C64 108 66 118 72 124 C74 114 72 104 70 96Z" fill="#E2453A" stroke="${O}" stroke-width="2" stroke-linejoin="round"/>` +
      `<path d="M60 98 C58 108 60 118 63 125 C66 116 66 106 66 98Z" fill="#F2B33C" stroke="${O}" stroke-width="2" stroke-linejoin="round"/>` +
      // crest
      `<path d="M54 24 C46 12 50 6 52 4 C56 10 60 16 60 22Z" fill="#E2453A" stroke="${O}" stroke-width="2" stroke-linejoin="round"/>` +
      `<path d="M60 22 C58 10 64 4 66 2 C68 10 68 16 66 22Z" fill="#F2B33C" stroke="${O}" stroke-width="2" stroke-linejoin="round"/>` +
      `<path d="M65 23 C68 12 76 9 79 8 C77 16 74 21 70 25Z" fill="#E2453A" stroke="${O}" stroke-width="2" stroke-linejoin="round"/>` +
      // body
      `<path d="M64 20 C84 20 92 38 92 56 C92 80 82 100 64 100 C46 100 36 80 36 56 C36 38 44 20 64 20Z" fill="${G}" stroke="${O}" stroke-width="2.4"/>` +
      '<path d="M64 64 C76 64 80 78 78 90 C74 96 54 96 50 90 C48 78 52 64 64 64Z" fill="#8ED88C" opacity=".75"/>' +
      // feet
      '<path d="M56 99 L54 106 M60 99 L60 106 M68 99 L68 106 M72 99 L74 106" stroke="#E8A04A" stroke-width="3" stroke-linecap="round"/>' +
      // wings
      `<path d="M88 52 C100 58 102 76 94 92 C88 84 82 70 84 56Z" fill="#3AA0D8" stroke="${O}" stroke-width="2.2" stroke-linejoin="round"/>` +
      '<path d="M90 64 C94 70 95 78 93 84" fill="none" stroke="#7CC6EE" stroke-width="2" stroke-linecap="round"/>' +
      `<path d="M40 52 C28 58 26 76 34 92 C40 84 46 70 44 56Z" fill="#3AA0D8" stroke="${O}" stroke-width="2.2" stroke-linejoin="round"/>` +
      artFace(64, 40, 11, 3.8, mood, { mouth: false }) +
      // hooked beak
      `<path d="M57 50 C59 45.5 69 45.5 71 50 C71.5 57 68 61 63.5 63 C64.4 59 62 56.5 58.4 55.6 C57.2 54 56.6 52 57 50Z" fill="#F2B33C" stroke="${O}" stroke-width="2" stroke-linejoin="round"/>` +
      '<path d="M59.4 50 Q64 48.6 68.6 50" fill="none" stroke="#C98A1E" stroke-width="1.2" stroke-linecap="round"/>',
      40);
  }

  function artGiraffe(mood) {
    const O = '#6B4420', Y = '#F4C23C', S = '#C77A2A';
    const leg = x => `<path d="M${x} 96 L${x} 113" stroke="${O}" stroke-width="9.4" stroke-linecap="round"/><path d="M${x} 96 L${x} 113" stroke="${Y}" stroke-width="5.4" stroke-linecap="round"/><rect x="${x - 4.6}" y="112" width="9.2" height="5" rx="2" fill="#7A4E2A"/>`;
    const spot = (x, y, rx, ry, a) => `<ellipse cx="${x}" cy="${y}" rx="${rx}" ry="${ry}" transform="rotate(${a || 0} ${x} ${y})" fill="${S}"/>`;
    return artSvg(
      // tail with its tuft
      `<path d="M30 88 C22 90 20 98 18 104" fill="none" stroke="${O}" stroke-width="2.4" stroke-linecap="round"/><path d="M18 102 C14 104 14 110 18 111 C21 110 22 106 18 102Z" fill="#7A4E2A"/>` +
      leg(38) + leg(50) + leg(70) + leg(82) +
      `<ellipse cx="58" cy="90" rx="30" ry="15" fill="${Y}" stroke="${O}" stroke-width="2.4"/>` +
      spot(44, 86, 5, 3.6, 20) + spot(58, 97, 4.6, 3.2) + spot(72, 87, 4, 3) + spot(35, 95, 3, 2.4) +
      // long neck
      `<path d="M63 88 C69 76 72 64 71 50 L87 50 C88.6 64 86.4 78 80 91Z" fill="${Y}" stroke="${O}" stroke-width="2.4" stroke-linejoin="round"/>` +
      '<path d="M86.4 56 C87.6 64 86.8 72 84 80" fill="none" stroke="#B8722A" stroke-width="3.2" stroke-linecap="round"/>' +
      spot(76, 78, 3.6, 3) + spot(80.5, 65, 3.2, 2.6) + spot(74, 66, 2.2, 1.8) +
      // horns with brown tips, ears
      `<path d="M70.5 22 L69.5 10 M85.5 22 L86.5 10" stroke="${O}" stroke-width="6" stroke-linecap="round"/><path d="M70.5 22 L69.5 10 M85.5 22 L86.5 10" stroke="${Y}" stroke-width="2.6" stroke-linecap="round"/>` +
      `<circle cx="69.4" cy="9" r="3.6" fill="${S}" stroke="${O}" stroke-width="1.8"/><circle cx="86.6" cy="9" r="3.6" fill="${S}" stroke="${O}" stroke-width="1.8"/>` +
      `<ellipse cx="57" cy="26" rx="8" ry="4" transform="rotate(-25 57 26)" fill="${Y}" stroke="${O}" stroke-width="2"/><ellipse cx="99" cy="26" rx="8" ry="4" transform="rotate(25 99 26)" fill="${Y}" stroke="${O}" stroke-width="2"/>` +
      '<ellipse cx="57.6" cy="26" rx="4" ry="1.8" transform="rotate(-25 57.6 26)" fill="#F2A25C"/><ellipse cx="98.4" cy="26" rx="4" ry="1.8" transform="rotate(25 98.4 26)" fill="#F2A25C"/>' +
      // head and pale muzzle
      `<path d="M78 16 C92 16 98 26 98 36 C98 48 90 55 78 55 C66 55 58 48 58 36 C58 26 64 16 78 16Z" fill="${Y}" stroke="${O}" stroke-width="2.4"/>` +
      spot(66, 24, 2.4, 2) + spot(90.6, 23, 2, 1.6) +
      `<ellipse cx="78" cy="44" rx="15.4" ry="10.4" fill="#FBE6B5"/>` +
      '<ellipse cx="71" cy="46.6" rx="1.3" ry="1" fill="#A0683A"/><ellipse cx="85" cy="46.6" rx="1.3" ry="1" fill="#A0683A"/>' +
      artFace(78, 28.6, 8.5, 3.4, mood), 38);
  }

  function artDino(mood) {
    const O = '#2F5A2B', G = '#6FBF5A', D = '#4A9E44';
    const spike = (x, y, a) => `<path d="M${x - 6} ${y} L${x} ${y - 10} L${x + 6} ${y}Z" transform="rotate(${a} ${x} ${y})" fill="${D}" stroke="${O}" stroke-width="2" stroke-linejoin="round"/>`;
    return artSvg(
      // tail to the right
      `<path d="M86 84 C100 86 112 90 124 80 C122 96 106 106 84 102Z" fill="${G}" stroke="${O}" stroke-width="2.4" stroke-linejoin="round"/>` +
      spike(56, 24, -20) + spike(74, 26, 18) + spike(88, 38, 45) + spike(96, 54, 72) + spike(108, 86, 30) +
      // feet
      `<ellipse cx="44" cy="112" rx="11" ry="6" fill="${G}" stroke="${O}" stroke-width="2.4"/><ellipse cx="76" cy="112" rx="11" ry="6" fill="${G}" stroke="${O}" stroke-width="2.4"/>` +
      '<path d="M38 111 L38 114 M44 111.5 L44 115 M50 111 L50 114 M70 111 L70 114 M76 111.5 L76 115 M82 111 L82 114" stroke="' + O + '" stroke-width="1.6" stroke-linecap="round"/>' +
      // round body
      `<ellipse cx="60" cy="68" rx="38" ry="44" fill="${G}" stroke="${O}" stroke-width="2.4"/>` +
      '<path d="M60 66 C76 66 82 82 80 96 C76 106 44 106 40 96 C38 82 44 66 60 66Z" fill="#CDE8B8"/>' +
      '<path d="M46 80 Q60 76 74 80 M44 90 Q60 86 76 90" fill="none" stroke="#B4D99C" stroke-width="1.8" stroke-linecap="round"/>' +
      '<ellipse cx="40" cy="38" rx="7" ry="4" transform="rotate(-30 40 38)" fill="#93D27F" opacity=".8"/>' +
      '<circle cx="84" cy="60" r="2.4" fill="' + D + '"/><circle cx="90" cy="72" r="1.8" fill="' + D + '"/><circle cx="30" cy="62" r="1.8" fill="' + D + '"/>' +
      // little arms
      `<path d="M34 80 C28 82 26 86 28 90 C32 90 36 86 38 84Z" fill="${G}" stroke="${O}" stroke-width="2.2" stroke-linejoin="round"/>` +
      `<path d="M86 80 C92 82 94 86 92 90 C88 90 84 86 82 84Z" fill="${G}" stroke="${O}" stroke-width="2.2" stroke-linejoin="round"/>` +
      artFace(60, 50, 12, 4.2, mood), 40);
  }

  const ART_JUNGLE = { snake: artSnake, parrot: artParrot, giraffe: artGiraffe, dino: artDino };
  const ART_MASCOTS = { sushi: artNinja, egg: artEgg, pizza: artPizza, eagle: artEagle, racing: artKart };

  /* draws the theme's mascot; for the jungle, the next animal in line */
  function artMascotSvg(theme, mood) {
    theme = artTheme(theme);
    mood = String(mood == null ? '' : mood);
    if (theme === 'jungle') {
      const list = MASCOT_INFO.jungle.animals, a = list[artJungleTurn++ % list.length];
      return { svg: ART_JUNGLE[a.key](mood), label: 'zib ' + a.emoji, theme };
    }
    return { svg: ART_MASCOTS[theme](mood), label: MASCOT_INFO[theme].label, theme };
  }

  // The theme's mascot for a mood, to pet: the drawing, its name tag, sparkles for a star.
  function drawMascot(theme, mood) {
    const m = artMascotSvg(theme, mood), info = MASCOT_INFO[m.theme];
    const cls = String(mood == null ? '' : mood).replace(/[^\w-]/g, '');
    const sparkles = mood === 'star'
      ? html`<span class="sparkle s1">✨</span><span class="sparkle s2">⭐</span><span class="sparkle s3">✨</span>` : '';
    return joinHtml(
      html`<div class="mascot-stage">`,
      html`<div class="mascot ${cls}" data-pet="1" title="${info.tip}" role="button" tabindex="0" aria-label="pet zib">`,
      raw(m.svg), html`</div><div class="pet-name">${m.label}</div>`, sparkles, html`</div>`);
  }

  // The drawing alone.
  function bareMascot(theme, mood) {
    return raw(artMascotSvg(theme, mood).svg);
  }

  /* ---------- petting ---------- */
  let artPetTimer = 0;      // one restore timer for every pet
  let artPetSaved = null;   // {line, text} while a bubble restore is pending
  const artWiggleTimers = new WeakMap();

  function petMascot(el) {
    if (!el || !el.classList) return;
    const info = MASCOT_INFO[artTheme(currentTheme())];
    const tick = Math.floor(Date.now() / 100);

    el.classList.remove('petting');
    void el.offsetWidth;               // reflow so the wiggle restarts on quick repeats
    el.classList.add('petting');
    clearTimeout(artWiggleTimers.get(el));
    artWiggleTimers.set(el, setTimeout(() => el.classList.remove('petting'), 560));

    const stage = el.closest('.mascot-stage') || el.parentNode;
    if (stage) {
      for (let i = 0; i < 3; i++) {
        const f = document.createElement('span');
        f.className = 'pet-float';
        f.setAttribute('aria-hidden', 'true');
        f.textContent = pick(info.emoji, i + tick);
        f.style.left = Math.round(38 + Math.random() * 64) + 'px';
        f.style.top = Math.round(18 + Math.random() * 42) + 'px';
        f.style.animationDelay = (i * 0.08).toFixed(2) + 's';
        stage.appendChild(f);
        setTimeout(() => f.remove(), 1200);
      }
    }

    const hero = el.closest('.hero');
    const line = hero && hero.querySelector('.bubble .line');
    if (line) {
      if (!artPetSaved) artPetSaved = { line, text: line.textContent };
      line.textContent = pick(info.lines, tick);
    }
    if (line || artPetSaved) {
      clearTimeout(artPetTimer);
      artPetTimer = setTimeout(() => {
        if (artPetSaved) artPetSaved.line.textContent = artPetSaved.text;
        artPetSaved = null;
      }, 2600);
    }
  }

  /* a click or Enter/Space on any mascot under root pets it */
  function wirePets(root) {
    root.addEventListener('click', e => {
      const el = e.target.closest && e.target.closest('.mascot[data-pet]');
      if (el) petMascot(el);
    });
    root.addEventListener('keydown', e => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      const el = e.target.closest && e.target.closest('.mascot[data-pet]');
      if (el) { e.preventDefault(); petMascot(el); }
    });
  }

  /* ---------- meter icons ---------- */
  const METER_ICONS = {
    sushi: [
      { name: 'salmon nigiri', width: 36 },
      { name: 'tuna maki', width: 34 },
      { name: 'tamago nigiri', width: 36 },
      { name: 'ikura gunkan', width: 34 },
      { name: 'ebi nigiri', width: 36 },
      { name: 'tako nigiri', width: 36 },
    ],
    egg: [{ name: 'hatching chick', width: 36 }],
    pizza: [{ name: 'pizza slice', width: 36 }],
    eagle: [{ name: 'spread eagle', width: 38 }, { name: 'striped shield', width: 34 }],
    racing: [],
    jungle: [{ name: 'banana', width: 36 }],
  };

  const ART_ICON_INK = '#4A3F38';
  const artIs = 'stroke="#4A3F38" stroke-width=".9" stroke-linejoin="round"';

  function artIconFace(cx, cy) {
    return `<ellipse cx="${cx - 3.3}" cy="${cy + 1.1}" rx="1.15" ry=".7" fill="#FFAEC1" opacity=".7"/><ellipse cx="${cx + 3.3}" cy="${cy + 1.1}" rx="1.15" ry=".7" fill="#FFAEC1" opacity=".7"/>` +
      [cx - 1.8, cx + 1.8].map(x => `<circle cx="${x}" cy="${cy}" r=".85" fill="${ART_ICON_INK}"/><circle cx="${artN(x + .3)}" cy="${artN(cy - .32)}" r=".32" fill="#fff"/>`).join('') +
      `<path d="M${cx - 1} ${cy + 1.1} Q${cx} ${cy + 2.1} ${cx + 1} ${cy + 1.1}" fill="none" stroke="${ART_ICON_INK}" stroke-width=".6" stroke-linecap="round"/>`;
  }

  /* rice mound with a scalloped foot, shared by the nigiri */
  function artRice() {
    return `<path d="M2.6 12.4 C2.6 9.6 5.6 8.8 10 8.8 C14.4 8.8 17.4 9.6 17.4 12.4 L17.4 15.2 C17.4 16.2 16.4 16.9 15.2 16.5 A2.8 2.8 0 0 1 11.1 16.9 A2.8 2.8 0 0 1 6.9 16.9 A2.8 2.8 0 0 1 4.8 16.5 C3.6 16.9 2.6 16.2 2.6 15.2Z" fill="#FFFDF7" ${artIs}/>`;
  }

  const ART_ICONS = {
    'salmon nigiri': () => artRice() +
      `<path d="M1.4 10 C1.8 6.4 5.6 4.8 10.4 5 C15 5.2 18.6 6.6 18.6 9.6 C18.6 11.2 17.2 11.3 16.2 10.6 C13 9 7.2 9 4.2 10.8 C2.8 11.6 1.4 11.2 1.4 10Z" fill="#FF8F63" ${artIs}/>` +
      '<path d="M5.2 6.6 Q6.8 7.8 6.3 9.9 M9 5.6 Q10.6 6.8 10.2 9.1 M12.9 5.7 Q14.4 6.9 14.1 9.3" fill="none" stroke="#FFD3BF" stroke-width=".85" stroke-linecap="round"/>' +
      artIconFace(10, 12.8),
    'tuna maki': () =>
      `<circle cx="10" cy="10" r="8.6" fill="#2F3A2C" ${artIs}/><circle cx="10" cy="10" r="6.8" fill="#FFFDF7"/>` +
      '<g fill="#D8C99A"><ellipse cx="6" cy="7.6" rx=".6" ry=".35" transform="rotate(30 6 7.6)"/><ellipse cx="13.8" cy="7" rx=".6" ry=".35" transform="rotate(-40 13.8 7)"/><ellipse cx="14.6" cy="12.6" rx=".6" ry=".35" transform="rotate(20 14.6 12.6)"/><ellipse cx="5.6" cy="13" rx=".6" ry=".35" transform="rotate(-20 5.6 13)"/><ellipse cx="10" cy="4.7" rx=".6" ry=".35"/></g>' +
      `<path d="M10 5.8 C12.6 5.8 14.4 7.6 14.2 10.2 C14 12.8 12.2 14.2 10 14.2 C7.6 14.2 5.8 12.6 5.8 10 C5.8 7.6 7.6 5.8 10 5.8Z" fill="#FF7A54" ${artIs}/>` +
      artIconFace(10, 9.6),
    'tamago nigiri': () => artRice() +
      `<rect x="1.8" y="4.6" width="16.4" height="6" rx="1.6" fill="#FCD268" ${artIs}/>` +
      '<path d="M3 6.2 L17 6.2" stroke="#FFE9A6" stroke-width=".8" stroke-linecap="round"/>' +
      `<rect x="8.2" y="3.9" width="3.6" height="8.6" rx=".7" fill="#2F3A2C" ${artIs}/>` +
      artIconFace(10, 13.2),
    'ikura gunkan': () =>
      [[4.6, 8.6], [8.2, 7.8], [11.8, 7.8], [15.4, 8.6], [6.4, 5.6], [10, 4.8], [13.6, 5.6]].map(([x, y]) =>
        `<circle cx="${x}" cy="${y}" r="2.05" fill="#FF6A3D" ${artIs}/><circle cx="${artN(x - .6)}" cy="${artN(y - .6)}" r=".6" fill="#FFE1D2"/>`).join('') +
      `<path d="M2.4 8.6 L17.6 8.6 L17.2 16.6 C17.2 17.8 16.4 18.4 15.2 18.4 L4.8 18.4 C3.6 18.4 2.8 17.8 2.8 16.6Z" fill="#2F3A2C" ${artIs}/>` +
      '<path d="M3.2 10.6 L16.8 10.6" stroke="#44523F" stroke-width=".8"/>' +
      '<ellipse cx="10" cy="14.6" rx="5.4" ry="2.9" fill="#FFFDF7"/>' +
      artIconFace(10, 14),
    'ebi nigiri': () => artRice() +
      `<path d="M15.6 7.4 L19.4 4.4 L18.6 7.9 L19.6 11.2Z" fill="#FF6A3D" ${artIs}/>` +
      `<path d="M1.6 8.6 C1.6 6.2 4.4 5.2 9.4 5.2 C13.4 5.2 16.2 5.8 16.2 8 C16.2 9.8 15 10.6 13.2 10.6 L4.6 11 C2.8 11.1 1.6 10.2 1.6 8.6Z" fill="#FF8A52" ${artIs}/>` +
      '<path d="M5 5.8 Q4.4 8.2 5.2 10.8 M8 5.4 Q7.4 8 8.2 10.7 M11 5.4 Q10.4 8 11.2 10.6 M13.8 5.8 Q13.3 8 14 10.4" fill="none" stroke="#FFE0CC" stroke-width=".85" stroke-linecap="round"/>' +
      artIconFace(10, 13.2),
    'tako nigiri': () => artRice() +
      `<path d="M1.6 9.6 C2 6.4 5.4 5 10.2 5 C14.8 5 18.4 6.4 18.4 9.4 C18.4 10.8 17.4 11.2 16.4 10.6 C15.6 11.4 14.6 11.4 13.8 10.6 C13 11.4 12 11.4 11.2 10.6 C10.4 11.4 9.4 11.4 8.6 10.6 C7.8 11.4 6.8 11.4 6 10.6 C5.2 11.4 4.2 11.4 3.4 10.6 C2.4 11.2 1.6 10.8 1.6 9.6Z" fill="#C6506E" ${artIs}/>` +
      '<path d="M3.4 7.2 Q10 4.6 16.6 7.2" fill="none" stroke="#F6E4E8" stroke-width="1.1" stroke-linecap="round" opacity=".85"/>' +
      [4.6, 7.6, 10.6, 13.6, 16].map(x => `<circle cx="${x}" cy="9.2" r=".95" fill="#EFA3B6" stroke="#9E3B56" stroke-width=".4"/>`).join('') +
      artIconFace(10, 13.2),
    'hatching chick': () =>
      `<circle cx="10" cy="8.6" r="5.8" fill="#FFD23B" ${artIs}/>` +
      `<path d="M9.4 3 C8.6 1.6 9.4 .6 10.4 1 C10.2 1.8 10.6 2.4 11.4 2 C11.6 2.8 11 3.2 10.4 3.1Z" fill="#FF9A2E" ${artIs}/>` +
      '<ellipse cx="6.4" cy="9.8" rx="1.1" ry=".7" fill="#FFAEC1" opacity=".8"/><ellipse cx="13.6" cy="9.8" rx="1.1" ry=".7" fill="#FFAEC1" opacity=".8"/>' +
      `<circle cx="8" cy="7.8" r=".85" fill="${ART_ICON_INK}"/><circle cx="12" cy="7.8" r=".85" fill="${ART_ICON_INK}"/><circle cx="8.3" cy="7.5" r=".3" fill="#fff"/><circle cx="12.3" cy="7.5" r=".3" fill="#fff"/>` +
      '<path d="M9 9.2 L11 9.2 L10 10.8Z" fill="#FF8A1E" stroke="#C9661A" stroke-width=".4" stroke-linejoin="round"/>' +
      `<path d="M3 11.4 L5.2 13.6 L7.4 11 L10 13.6 L12.6 11 L14.8 13.6 L17 11.4 L17 13.6 C17 17.2 14 19.2 10 19.2 C6 19.2 3 17.2 3 13.6Z" fill="#FFFDF7" ${artIs}/>` +
      '<path d="M5 16.4 Q7 18 10 18" fill="none" stroke="#EDE4D4" stroke-width=".8" stroke-linecap="round"/>',
    'pizza slice': () =>
      `<path d="M3 5.4 Q10 3.6 17 5.4 L10.7 18.4 Q10 19.4 9.3 18.4Z" fill="#FBD24A" ${artIs}/>` +
      `<circle cx="7.4" cy="8.6" r="1.7" fill="#E8402A" ${artIs}/><circle cx="12.6" cy="8.9" r="1.55" fill="#E8402A" ${artIs}/><circle cx="10" cy="13.4" r="1.35" fill="#E8402A" ${artIs}/>` +
      '<ellipse cx="10.2" cy="6.9" rx=".8" ry=".4" fill="#57B84B"/>' +
      `<path d="M1.8 4.4 Q10 1.2 18.2 4.4 Q18.6 5.8 17.4 6.6 Q10 3.8 2.6 6.6 Q1.4 5.8 1.8 4.4Z" fill="#F0A93A" ${artIs}/>`,
    'spread eagle': () =>
      `<path d="M10.6 9.4 C8 6.4 4.4 4.6 .8 4.4 C1.4 5.8 2.2 6.4 3.2 6.8 C2.2 7.4 2.6 8.4 3.8 8.6 C3.2 9.4 3.8 10.2 5 10.2 C4.8 11.2 5.8 11.8 7 11.4 C7.6 12.4 9 12.6 10.4 12Z" fill="#fff" ${artIs}/>` +
      `<path d="M13.4 9.4 C16 6.4 19.6 4.6 23.2 4.4 C22.6 5.8 21.8 6.4 20.8 6.8 C21.8 7.4 21.4 8.4 20.2 8.6 C20.8 9.4 20.2 10.2 19 10.2 C19.2 11.2 18.2 11.8 17 11.4 C16.4 12.4 15 12.6 13.6 12Z" fill="#fff" ${artIs}/>` +
      `<path d="M10 15 L8.8 18.6 L10.8 17.6 L12 19 L13.2 17.6 L15.2 18.6 L14 15Z" fill="#fff" ${artIs}/>` +
      `<ellipse cx="12" cy="11.6" rx="3.4" ry="4.4" fill="#fff" ${artIs}/>` +
      `<path d="M10.4 15.4 L10 16.8 M13.6 15.4 L14 16.8" stroke="#F2B33C" stroke-width=".9" stroke-linecap="round"/>` +
      `<circle cx="12" cy="5.8" r="2.7" fill="#fff" ${artIs}/>` +
      `<path d="M13.6 5.4 L16.2 6 C16.2 7 15.4 7.6 14.6 7.6 L14.8 6.8 L13.4 6.8Z" fill="#F2B33C" ${artIs}/>` +
      `<circle cx="12.6" cy="5.2" r=".55" fill="${ART_ICON_INK}"/>`,
    'striped shield': () => {
      const c = artUid('sh'), sh = 'M3 2.4 L17 2.4 L17 9.8 C17 14.4 13.6 17 10 18.6 C6.4 17 3 14.4 3 9.8Z';
      return `<defs><clipPath id="${c}"><path d="${sh}"/></clipPath></defs><path d="${sh}" fill="#2E5A9E"/>` +
        `<g clip-path="url(#${c})"><rect x="8.5" y="0" width="3" height="20" fill="#fff"/><rect x="0" y="7.2" width="20" height="2.8" fill="#fff"/>` +
        '<rect x="5.2" y="0" width="1.8" height="20" fill="#D8292F"/><rect x="13" y="0" width="1.8" height="20" fill="#D8292F"/></g>' +
        `<path d="${sh}" fill="none" stroke="#F6EAD0" stroke-width="1.5" stroke-linejoin="round"/><path d="M2 1.6 L18 1.6 L18 9.8 C18 15 14.2 17.8 10 19.6 C5.8 17.8 2 15 2 9.8Z" fill="none" ${artIs}/>`;
    },
    'banana': () =>
      `<path d="M3.4 4.6 C2.6 11.4 7.4 17.4 15.6 16.8 C17.4 16.6 18 15.4 17.2 14.8 C11.2 15 6.8 11 6 4.6 C5.8 3.8 3.6 3.8 3.4 4.6Z" fill="#F6D33C" ${artIs}/>` +
      '<path d="M4.8 7 C5.4 11.4 8.6 14.6 13.4 15.4" fill="none" stroke="#E2B521" stroke-width=".9" stroke-linecap="round"/>' +
      '<path d="M5.6 8 C6.6 11 8.6 13 11.4 13.8" fill="none" stroke="#FFF0A0" stroke-width=".8" stroke-linecap="round"/>' +
      `<path d="M3.6 4.8 L3.3 2.2 L5.4 2 L5.8 4.6Z" fill="#7A4E2A" ${artIs}/>` +
      `<path d="M16.4 14.9 L18.6 15.2 L17.6 16.6 L16.2 16.6Z" fill="#5A3A22" ${artIs}/>`,
  };

  function meterIcon(theme, metricIndex, fraction) {
    const list = METER_ICONS[artTheme(theme)];
    if (!list.length) return raw('');
    const n = list.length, i = ((Math.floor(Number(metricIndex)) || 0) % n + n) % n, icon = list[i];
    const gw = icon.name === 'spread eagle' ? 24 : 20;
    const h = artN(icon.width * 20 / gw);
    const open = `<svg viewBox="0 0 ${gw} 20" width="${icon.width}" height="${h}" aria-hidden="true" focusable="false">`;
    let f = Number(fraction);
    if (!(f >= 0)) f = 0;
    if (f >= 1) return raw(`<span class="meter-icon">${open}${ART_ICONS[icon.name]()}</svg></span>`);
    const id = 'zmc' + (++artClipSeq);
    return raw(`<span class="meter-icon">${open}<defs><clipPath id="${id}"><rect x="0" y="0" width="${artN(gw * f)}" height="20"/></clipPath></defs>` +
      `<g opacity=".2">${ART_ICONS[icon.name]()}</g><g clip-path="url(#${id})">${ART_ICONS[icon.name]()}</g></svg></span>`);
  }

  return { drawMascot, bareMascot, meterIcon, wirePets };
})();
