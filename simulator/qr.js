// A QR Code model 2 encoder for the login code the page shows: byte mode, error correction
// level M, the smallest version (1 to 40) that holds the text, the mask with the lowest
// penalty score. window.SimQr.encode(text) gives the symbol, window.SimQr.draw paints it.
(() => {
  'use strict';

  // Level M, by version (index 0 unused): error correction codewords in each block, and
  // the number of blocks.
  const EC_PER_BLOCK = [0,
    10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
    26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28];
  const BLOCKS = [0,
    1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
    17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49];
  const LEVEL_M = 0; // the two error correction level bits of the format information
  const MODE_BYTE = 4;

  // ---------------------------------------------------------------- GF(256), polynomial 0x11D

  const EXP = new Uint8Array(512);
  const LOG = new Uint8Array(256);
  {
    let x = 1;
    for (let i = 0; i < 255; i++) {
      EXP[i] = x;
      LOG[x] = i;
      x <<= 1;
      if (x & 0x100) x ^= 0x11d;
    }
    for (let i = 255; i < 512; i++) EXP[i] = EXP[i - 255];
  }
  const gfMul = (a, b) => (a === 0 || b === 0 ? 0 : EXP[LOG[a] + LOG[b]]);

  // (x - a^0)(x - a^1)...(x - a^(n-1)), highest power first; its leading 1 included.
  const generators = new Map();
  function generator(n) {
    if (generators.has(n)) return generators.get(n);
    let g = [1];
    for (let i = 0; i < n; i++) {
      const next = new Array(g.length + 1).fill(0);
      for (let j = 0; j < g.length; j++) {
        next[j] ^= g[j];
        next[j + 1] ^= gfMul(g[j], EXP[i]);
      }
      g = next;
    }
    generators.set(n, g);
    return g;
  }

  // The error correction codewords of one block: the remainder of data(x) * x^n by the
  // generator of degree n.
  function errorCorrection(data, n) {
    const g = generator(n);
    const rem = new Array(n).fill(0);
    for (const d of data) {
      const factor = d ^ rem[0];
      rem.shift();
      rem.push(0);
      if (factor !== 0) for (let j = 0; j < n; j++) rem[j] ^= gfMul(g[j + 1], factor);
    }
    return rem;
  }

  // ---------------------------------------------------------------- BCH codes

  // The value shifted left by the generator's degree, plus the remainder by the generator.
  function bch(value, generatorPoly, degree) {
    let rem = value << degree;
    for (let bit = 30; bit >= degree; bit--) if (rem & (1 << bit)) rem ^= generatorPoly << (bit - degree);
    return (value << degree) | rem;
  }
  const formatBits = (mask) => bch((LEVEL_M << 3) | mask, 0x537, 10) ^ 0x5412;
  const versionBits = (version) => bch(version, 0x1f25, 12);

  // ---------------------------------------------------------------- function patterns

  // Centre rows and columns of the alignment patterns: 6, then evenly spaced up to
  // size - 7, every step even (version 32 has the one irregular step, 26, that this gives).
  function alignmentCentres(version) {
    if (version === 1) return [];
    const count = Math.floor(version / 7) + 2;
    const size = version * 4 + 17;
    const step = Math.floor((version * 8 + count * 3 + 5) / (count * 4 - 4)) * 2;
    const out = [6];
    for (let pos = size - 7, i = 0; i < count - 1; i++, pos -= step) out.splice(1, 0, pos);
    return out;
  }

  // A fresh grid of the version with every function pattern drawn (format and version
  // areas reserved), and the flags of the function modules.
  function functionGrid(version) {
    const size = version * 4 + 17;
    const dark = Array.from({ length: size }, () => new Uint8Array(size));
    const fixed = Array.from({ length: size }, () => new Uint8Array(size));
    const set = (x, y, isDark) => {
      if (x < 0 || y < 0 || x >= size || y >= size) return;
      dark[y][x] = isDark ? 1 : 0;
      fixed[y][x] = 1;
    };
    // Finder patterns with their light separators.
    for (const [cx, cy] of [[3, 3], [size - 4, 3], [3, size - 4]]) {
      for (let dy = -4; dy <= 4; dy++) {
        for (let dx = -4; dx <= 4; dx++) {
          const ring = Math.max(Math.abs(dx), Math.abs(dy));
          set(cx + dx, cy + dy, ring !== 2 && ring !== 4);
        }
      }
    }
    // Timing patterns.
    for (let i = 8; i < size - 8; i++) {
      set(i, 6, i % 2 === 0);
      set(6, i, i % 2 === 0);
    }
    // Alignment patterns, except where a finder pattern is.
    const centres = alignmentCentres(version);
    const last = centres.length - 1;
    centres.forEach((cy, j) => {
      centres.forEach((cx, i) => {
        if ((i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0)) return;
        for (let dy = -2; dy <= 2; dy++) {
          for (let dx = -2; dx <= 2; dx++) set(cx + dx, cy + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
        }
      });
    });
    // Format information areas (written once the mask is chosen; the timing modules in
    // them stay) and the dark module.
    for (let i = 0; i < 9; i++) {
      if (i === 6) continue;
      set(8, i, false);
      set(i, 8, false);
    }
    for (let i = 0; i < 8; i++) {
      set(size - 1 - i, 8, false);
      set(8, size - 1 - i, false);
    }
    set(8, size - 8, true);
    // Version information.
    if (version >= 7) {
      const bits = versionBits(version);
      for (let i = 0; i < 18; i++) {
        const bit = (bits >>> i) & 1;
        const a = size - 11 + (i % 3);
        const b = Math.floor(i / 3);
        set(a, b, bit);
        set(b, a, bit);
      }
    }
    return { size, dark, fixed };
  }

  // Codewords a version holds: its modules outside the function patterns, eight to a codeword.
  const totals = [];
  function totalCodewords(version) {
    if (totals[version] === undefined) {
      const { size, fixed } = functionGrid(version);
      let free = 0;
      for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) free += fixed[y][x] ? 0 : 1;
      totals[version] = Math.floor(free / 8);
    }
    return totals[version];
  }
  const dataCodewords = (version) => totalCodewords(version) - BLOCKS[version] * EC_PER_BLOCK[version];

  // ---------------------------------------------------------------- codewords

  function dataBits(bytes, version) {
    const bits = [];
    const put = (value, length) => {
      for (let i = length - 1; i >= 0; i--) bits.push((value >>> i) & 1);
    };
    const capacity = dataCodewords(version) * 8;
    put(MODE_BYTE, 4);
    put(bytes.length, version < 10 ? 8 : 16);
    for (const b of bytes) put(b, 8);
    put(0, Math.min(4, capacity - bits.length));
    while (bits.length % 8) bits.push(0);
    const codewords = [];
    for (let i = 0; i < bits.length; i += 8) {
      let b = 0;
      for (let j = 0; j < 8; j++) b = (b << 1) | bits[i + j];
      codewords.push(b);
    }
    for (let pad = 0xec; codewords.length < capacity / 8; pad ^= 0xec ^ 0x11) codewords.push(pad);
    return codewords;
  }

  // The data split into blocks (the shorter ones first), each with its error correction,
  // then read column by column: data first, error correction after.
  function interleave(data, version) {
    const blockCount = BLOCKS[version];
    const ecLength = EC_PER_BLOCK[version];
    const total = totalCodewords(version);
    const shortBlocks = blockCount - (total % blockCount);
    const shortData = Math.floor(total / blockCount) - ecLength;
    const blocks = [];
    let at = 0;
    for (let k = 0; k < blockCount; k++) {
      const length = shortData + (k < shortBlocks ? 0 : 1);
      const part = data.slice(at, at + length);
      at += length;
      blocks.push({ data: part, ec: errorCorrection(part, ecLength) });
    }
    const out = [];
    for (let i = 0; i <= shortData; i++) for (const b of blocks) if (i < b.data.length) out.push(b.data[i]);
    for (let i = 0; i < ecLength; i++) for (const b of blocks) out.push(b.ec[i]);
    return out;
  }

  // ---------------------------------------------------------------- placement and masks

  const MASKS = [
    (x, y) => (x + y) % 2 === 0,
    (x, y) => y % 2 === 0,
    (x, y) => x % 3 === 0,
    (x, y) => (x + y) % 3 === 0,
    (x, y) => (Math.floor(y / 2) + Math.floor(x / 3)) % 2 === 0,
    (x, y) => ((x * y) % 2) + ((x * y) % 3) === 0,
    (x, y) => (((x * y) % 2) + ((x * y) % 3)) % 2 === 0,
    (x, y) => (((x + y) % 2) + ((x * y) % 3)) % 2 === 0,
  ];

  // Codeword bits, most significant first, in two-module columns from the bottom right,
  // up and down in turn, passing over the vertical timing pattern; remainder bits are light.
  function placeData(grid, codewords) {
    const { size, dark, fixed } = grid;
    let index = 0;
    const count = codewords.length * 8;
    let upward = true;
    for (let right = size - 1; right >= 1; right -= 2) {
      if (right === 6) right = 5;
      for (let step = 0; step < size; step++) {
        const y = upward ? size - 1 - step : step;
        for (let dx = 0; dx < 2; dx++) {
          const x = right - dx;
          if (fixed[y][x]) continue;
          dark[y][x] = index < count ? (codewords[index >>> 3] >>> (7 - (index & 7))) & 1 : 0;
          index += 1;
        }
      }
      upward = !upward;
    }
  }

  function applyMask(grid, mask) {
    const { size, dark, fixed } = grid;
    const rule = MASKS[mask];
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) if (!fixed[y][x] && rule(x, y)) dark[y][x] ^= 1;
    }
    const bits = formatBits(mask);
    const bit = (i) => (bits >>> i) & 1;
    // Around the top left finder: bits 0-5 down column 8, 6 to 8 round the corner, 9-14
    // along row 8 towards the left edge.
    for (let i = 0; i < 6; i++) dark[i][8] = bit(i);
    dark[7][8] = bit(6);
    dark[8][8] = bit(7);
    dark[8][7] = bit(8);
    for (let i = 9; i < 15; i++) dark[8][14 - i] = bit(i);
    // The copy: bits 0-7 along row 8 from the right edge, 8-14 up column 8 to the bottom edge.
    for (let i = 0; i < 8; i++) dark[8][size - 1 - i] = bit(i);
    for (let i = 8; i < 15; i++) dark[size - 15 + i][8] = bit(i);
  }

  // The penalty score of a masked symbol: runs of five or more, 2x2 blocks of one colour,
  // finder-like 1:1:3:1:1 runs beside four light modules, and dark/light imbalance.
  function penalty(grid) {
    const { size, dark } = grid;
    let score = 0;
    const line = (i, vertical) => (k) => (vertical ? dark[k][i] : dark[i][k]);
    const finderLike = [1, 0, 1, 1, 1, 0, 1];
    for (let i = 0; i < size; i++) {
      for (const vertical of [false, true]) {
        const at = line(i, vertical);
        let run = 1;
        for (let k = 1; k <= size; k++) {
          if (k < size && at(k) === at(k - 1)) {
            run += 1;
          } else {
            if (run >= 5) score += 3 + (run - 5);
            run = 1;
          }
        }
        const light = (from, to) => {
          for (let k = from; k < to; k++) if (k >= 0 && k < size && at(k)) return false;
          return true;
        };
        for (let k = 0; k + 7 <= size; k++) {
          let match = true;
          for (let j = 0; j < 7 && match; j++) match = at(k + j) === finderLike[j];
          if (match && (light(k - 4, k) || light(k + 7, k + 11))) score += 40;
        }
      }
    }
    let darkCount = 0;
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        darkCount += dark[y][x];
        if (x + 1 < size && y + 1 < size) {
          const c = dark[y][x];
          if (dark[y][x + 1] === c && dark[y + 1][x] === c && dark[y + 1][x + 1] === c) score += 3;
        }
      }
    }
    const percent = (darkCount * 100) / (size * size);
    score += 10 * Math.floor(Math.abs(percent - 50) / 5);
    return score;
  }

  // ---------------------------------------------------------------- the symbol

  // text: a string (its UTF-8 bytes are encoded). opts.mask (0-7) forces a mask.
  // Returns { version, size, mask, modules }, modules[y][x] 1 for dark; throws when the
  // text does not fit version 40.
  function encode(text, opts) {
    const bytes = new TextEncoder().encode(String(text));
    let version = 1;
    while (version <= 40 && 4 + (version < 10 ? 8 : 16) + bytes.length * 8 > dataCodewords(version) * 8) version += 1;
    if (version > 40) throw new RangeError('text too long for a QR symbol: ' + bytes.length + ' bytes');
    const codewords = interleave(dataBits(bytes, version), version);
    const forced = opts && opts.mask !== undefined ? Number(opts.mask) : -1;
    let best = null;
    for (let mask = 0; mask < 8; mask++) {
      if (forced >= 0 && mask !== forced) continue;
      const grid = functionGrid(version);
      placeData(grid, codewords);
      applyMask(grid, mask);
      const score = forced >= 0 ? 0 : penalty(grid);
      if (!best || score < best.score) best = { score, mask, grid };
    }
    return { version, size: best.grid.size, mask: best.mask, modules: best.grid.dark };
  }

  // Paints the symbol centred on the canvas at the largest whole number of pixels per
  // module that leaves a quiet zone of four modules. shade(isDark) gives each module's
  // colour (default black and white).
  function draw(canvas, symbol, shade) {
    const ctx = canvas.getContext('2d');
    ctx.imageSmoothingEnabled = false;
    const side = Math.min(canvas.width, canvas.height);
    const scale = Math.max(1, Math.floor(side / (symbol.size + 8)));
    const left = Math.floor((canvas.width - symbol.size * scale) / 2);
    const top = Math.floor((canvas.height - symbol.size * scale) / 2);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    for (let y = 0; y < symbol.size; y++) {
      for (let x = 0; x < symbol.size; x++) {
        const isDark = symbol.modules[y][x] === 1;
        ctx.fillStyle = shade ? shade(isDark) : isDark ? '#000000' : '#ffffff';
        ctx.fillRect(left + x * scale, top + y * scale, scale, scale);
      }
    }
    return scale;
  }

  window.SimQr = { encode, draw };
})();
