// Prints what tracespace's gerber-parser and gerber-plotter draw from Gerber
// and drill files, one line per image object or path segment, every length
// in millimetres (sweeps in radians, tool codes as they are), so that an
// inch file and its metric conversion print the same lines. Each file's
// lines follow a header, "== ok FILE" or "== failed FILE: reason"; many
// files in one run spare node's start-up for each.
// usage: node plot.js gerber|drill FILE... (the kind of every FILE: the
// parser's own guess takes a Gerber file whose first comment lacks its '*'
// for a drill file, and draws nothing from it)
'use strict'

const fs = require('fs')
const path = require('path')
const modules = path.join(__dirname, 'node_modules')
const gerberParser = require(path.join(modules, 'gerber-parser'))
const gerberPlotter = require(path.join(modules, 'gerber-plotter'))

// A file the reader throws on (a macro it cannot run) fails alone: the
// exception comes up through the stream's handlers, so it is caught here,
// and that file's streams are stopped before the next file starts.
let current = null
process.on('uncaughtException', e => {
  if (!current) throw e
  current(e)
})

const filetype = process.argv[2]

const plot = file =>
  new Promise(resolve => {
    const parser = gerberParser({filetype})
    const plotter = gerberPlotter()
    // The parser sets format.nota, the plotter adds up incremental steps
    // only when it finds this.nota: without the link every step is read as
    // a position.
    Object.defineProperty(plotter, 'nota', {get: () => plotter.format.nota})
    const objects = []
    const input = fs.createReadStream(file)
    let done = false
    const fail = e => {
      if (done) return
      done = true
      for (const stream of [input, parser, plotter]) stream.destroy()
      resolve({error: e.message})
    }
    current = fail
    input.on('error', fail)
    parser.on('error', fail)
    plotter.on('error', fail)
    plotter.on('data', o => objects.push(o))
    plotter.on('end', () => {
      if (!done) resolve({objects, units: plotter.format.units})
      done = true
    })
    input.pipe(parser).pipe(plotter)
  })

const lines = (objects, units) => {
  const scale = units === 'in' ? 25.4 : 1
  const n = v => (v * scale).toFixed(9)
  const a = v => v.toFixed(9)
  const xy = p => n(p[0]) + ' ' + n(p[1])
  // An arc's sweep (its end angles follow from the points); none when an end
  // lies on the centre, where the file gives no angle and the reader's comes
  // from the last bits of a float. The image's box, from then on, follows
  // from that angle too.
  let unsettled = false
  const box = b => (b[0] === Infinity ? 'empty' : b.map(n).join(' '))
  const imageBox = b => (unsettled ? 'unsettled by an arc' : box(b))
  const prim = s => {
    switch (s.type) {
      case 'circle': return `circle ${n(s.r)} at ${n(s.cx)} ${n(s.cy)}`
      case 'rect': return `rect ${n(s.width)} ${n(s.height)} r ${n(s.r)} at ${n(s.cx)} ${n(s.cy)}`
      case 'poly': return 'poly ' + s.points.map(xy).join(' ')
      case 'ring': return `ring ${n(s.r)} ${n(s.width)} at ${n(s.cx)} ${n(s.cy)}`
      case 'clip': return 'clip [' + s.shape.map(prim).join('; ') + '] by ' + prim(s.clip)
      case 'layer': return `layer ${s.polarity} box ${box(s.box)}`
      default: return 'unknown ' + JSON.stringify(s)
    }
  }
  const sweep = s => {
    if (![s.start, s.end].some(p => Math.hypot(p[0] - s.center[0], p[1] - s.center[1]) < 1e-9))
      return a(s.sweep)
    unsettled = true
    return 'none (an end on the centre)'
  }
  const seg = s =>
    s.type === 'line'
      ? `  line ${xy(s.start)} to ${xy(s.end)}`
      : `  arc ${s.dir} ${xy(s.start)} to ${xy(s.end)} centre ${xy(s.center)} ` +
        `radius ${n(s.radius)} sweep ${sweep(s)}`
  const drawn = objects.map(o => {
    switch (o.type) {
      case 'shape': return `shape ${o.tool}: ` + o.shape.map(prim).join('; ')
      case 'pad': return `pad ${o.tool} at ${n(o.x)} ${n(o.y)}`
      case 'stroke': return [`stroke ${n(o.width)}`].concat(o.path.map(seg)).join('\n')
      case 'fill': return ['fill'].concat(o.path.map(seg)).join('\n')
      case 'polarity': return `polarity ${o.polarity} box ${imageBox(o.box)}`
      case 'repeat': return 'repeat ' + o.offsets.map(xy).join(', ') + ` box ${imageBox(o.box)}`
      case 'size': return `size ${imageBox(o.box)}`
      default: return 'unknown ' + JSON.stringify(o)
    }
  })
  return drawn
}

;(async () => {
  let out = ''
  for (const file of process.argv.slice(3)) {
    const r = await plot(file)
    if (r.error) out += `== failed ${file}: ${r.error}\n`
    else out += `== ok ${file}\n` + lines(r.objects, r.units).map(l => l + '\n').join('')
  }
  process.stdout.write(out)
})()
