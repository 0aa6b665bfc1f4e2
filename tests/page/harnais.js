// Test harness of the page: the fake Zelk server as a child process, a loopback
// static server for pages/, headless Chromium through playwright-core, and a stub of
// the host interface that records every call.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');

const RACINE = path.resolve(__dirname, '..', '..');
const PAGES = path.join(RACINE, 'pages');
const FAUX_SERVEUR = path.join(RACINE, 'tests', 'fake_server', 'fake_zelk.py');
const PYTHON = process.env.ZELK_PYTHON || '/usr/bin/python3';
const CHROMIUM = process.env.ZELK_CHROMIUM || '/usr/bin/chromium';

// Same shape as the host's policy: script-src holds hashes, so inline scripts are refused.
const CSP =
  "default-src * 'unsafe-inline' 'unsafe-eval' data: blob:; " +
  "script-src * 'unsafe-inline' 'unsafe-eval' data: blob: " +
  "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

const enfants = new Set();
process.on('exit', () => {
  for (const e of enfants) {
    try {
      e.kill('SIGKILL');
    } catch (_) {
      /* already gone */
    }
  }
});

function pause(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// --- The fake Zelk server ---------------------------------------------------

class FauxServeur {
  constructor(enfant, port) {
    this.enfant = enfant;
    this.port = port;
    this.url = `http://127.0.0.1:${port}`;
  }

  static async demarrer(args = []) {
    const enfant = spawn(PYTHON, [FAUX_SERVEUR, '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    enfants.add(enfant);
    let erreurs = '';
    enfant.stderr.on('data', (d) => {
      erreurs += d;
    });
    const port = await new Promise((resolve, reject) => {
      let sortie = '';
      const minuterie = setTimeout(() => reject(new Error('fake server did not start: ' + erreurs)), 15000);
      enfant.stdout.on('data', (d) => {
        sortie += d;
        const m = /^PORT (\d+)$/m.exec(sortie);
        if (m) {
          clearTimeout(minuterie);
          resolve(Number(m[1]));
        }
      });
      enfant.on('exit', (code) => {
        clearTimeout(minuterie);
        reject(new Error(`fake server exited (${code}): ${erreurs}`));
      });
    });
    return new FauxServeur(enfant, port);
  }

  async arreter() {
    const e = this.enfant;
    if (e.exitCode !== null || e.signalCode !== null) {
      enfants.delete(e);
      return;
    }
    const fin = new Promise((r) => e.once('exit', r));
    e.kill('SIGTERM');
    const tue = setTimeout(() => e.kill('SIGKILL'), 3000);
    await fin;
    clearTimeout(tue);
    enfants.delete(e);
  }

  async ctl(methode, chemin, corps) {
    const rep = await fetch(this.url + '/__control/' + chemin, {
      method: methode,
      headers: corps === undefined ? {} : { 'Content-Type': 'application/json' },
      body: corps === undefined ? undefined : JSON.stringify(corps),
    });
    const texte = await rep.text();
    const valeur = texte ? JSON.parse(texte) : null;
    if (!rep.ok && rep.status !== 408) throw new Error(`control ${chemin}: ${rep.status} ${texte}`);
    return valeur;
  }

  reset() {
    return this.ctl('POST', 'reset');
  }
  etat(valeurs) {
    return this.ctl('POST', 'state', valeurs);
  }
  zone(id, valeurs) {
    return this.ctl('POST', `zone/${id}`, valeurs);
  }
  script(regle) {
    return this.ctl('POST', 'script', regle);
  }
  async requetes(filtre = {}) {
    return (await this.ctl('GET', 'requests?' + new URLSearchParams(filtre))).requests;
  }
  effacerRequetes() {
    return this.ctl('DELETE', 'requests');
  }
  async attendreRequetes(filtre, nombre = 1, delaiMs = 5000) {
    const q = new URLSearchParams({ ...filtre, count: String(nombre), timeout_ms: String(delaiMs) });
    const rep = await this.ctl('GET', 'wait?' + q);
    if (rep.timeout) {
      throw new Error(`expected ${nombre} request(s) ${JSON.stringify(filtre)}, got ${rep.requests.length}`);
    }
    return rep.requests;
  }
  pousser(message) {
    return this.ctl('POST', 'ws/push', { message });
  }
  pousserTexte(text) {
    return this.ctl('POST', 'ws/push', { text });
  }
  fermerSockets() {
    return this.ctl('POST', 'ws/close', {});
  }
  etatWs() {
    return this.ctl('GET', 'ws');
  }
  async attendreWs(conditions, delaiMs = 5000) {
    const q = new URLSearchParams({ ...conditions, timeout_ms: String(delaiMs) });
    const rep = await this.ctl('GET', 'ws/wait?' + q);
    if (rep.timeout) throw new Error(`websocket: ${JSON.stringify(conditions)} not reached: ${JSON.stringify(rep)}`);
    return rep;
  }
}

// --- Static server for pages/ -------------------------------------------------

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

async function demarrerPages() {
  const serveur = http.createServer((req, res) => {
    const nom = path.basename(new URL(req.url, 'http://x').pathname) || 'index.html';
    const fichier = path.join(PAGES, nom);
    if (nom === 'favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    if (!TYPES[path.extname(nom)] || !fs.existsSync(fichier)) {
      res.writeHead(404).end();
      return;
    }
    const entetes = { 'Content-Type': TYPES[path.extname(nom)], 'Cache-Control': 'no-store' };
    if (nom.endsWith('.html')) entetes['Content-Security-Policy'] = CSP;
    res.writeHead(200, entetes);
    fs.createReadStream(fichier).pipe(res);
  });
  await new Promise((r) => serveur.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${serveur.address().port}/index.html`,
    arreter: () => new Promise((r) => serveur.close(r)),
  };
}

// --- Browser ------------------------------------------------------------------

function lancerNavigateur() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Runs in the page before its scripts: the host stub and a record of the sockets.
function preparerPage(config) {
  const journal = { appels: [], masquages: 0, ecouteurs: {}, attentes: {}, console: [] };
  window.__hote = journal;
  const OrigineWS = window.WebSocket;
  const ws = { creees: [], fermees: 0, ouvertes: 0, envoyes: [] };
  window.__ws = ws;
  function WebSocketSuivie(url, protocoles) {
    const s = protocoles === undefined ? new OrigineWS(url) : new OrigineWS(url, protocoles);
    ws.creees.push({ url: String(url), t: Date.now() });
    s.addEventListener('open', () => ws.ouvertes++);
    s.addEventListener('close', () => ws.fermees++);
    const envoyer = s.send.bind(s);
    s.send = (d) => {
      ws.envoyes.push(d);
      envoyer(d);
    };
    return s;
  }
  WebSocketSuivie.prototype = OrigineWS.prototype;
  for (const k of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) WebSocketSuivie[k] = OrigineWS[k];
  window.WebSocket = WebSocketSuivie;

  if (config.stockage) localStorage.setItem('zelk-server', config.stockage);
  if (!config.hote) return;
  const reponses = config.reponses || {};
  journal.resoudre = (nom, valeur) => {
    const a = journal.attentes[nom] || [];
    journal.attentes[nom] = [];
    a.forEach((p) => p.resolve(valeur));
  };
  journal.rejeter = (nom, texte) => {
    const a = journal.attentes[nom] || [];
    journal.attentes[nom] = [];
    a.forEach((p) => p.reject(texte));
  };
  journal.emettre = (evenement, payload) => {
    (journal.ecouteurs[evenement] || []).forEach((h) => h({ event: evenement, payload }));
  };
  journal.reponses = reponses;
  window.zelkHote = {
    invoke(nom, args) {
      journal.appels.push({ nom, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
      const r = Object.prototype.hasOwnProperty.call(journal.reponses, nom) ? journal.reponses[nom] : { valeur: null };
      if (r.attendre) {
        return new Promise((resolve, reject) => {
          (journal.attentes[nom] = journal.attentes[nom] || []).push({ resolve, reject });
        });
      }
      if ('erreur' in r) return Promise.reject(r.erreur);
      return Promise.resolve(r.valeur);
    },
    listen(evenement, gestionnaire) {
      (journal.ecouteurs[evenement] = journal.ecouteurs[evenement] || []).push(gestionnaire);
      return Promise.resolve(() => {});
    },
    hideWindow() {
      journal.masquages++;
      return Promise.resolve();
    },
  };
}

// One browser context per test: fresh storage, the stub, a fake clock.
async function ouvrirPage(navigateur, pages, config = {}) {
  const contexte = await navigateur.newContext({ viewport: { width: 320, height: 520 } });
  const page = await contexte.newPage();
  const console_ = [];
  page.on('console', (m) => console_.push(m.type() + ': ' + m.text()));
  page.on('pageerror', (e) => console_.push('pageerror: ' + e.message));
  page.journalConsole = console_;
  if (config.horloge !== false) {
    // Time stands still unless a test moves it.
    // The installed clock runs until paused, and can only be paused ahead of its
    // current time: a margin keeps a loaded machine from overtaking the pause point.
    const debut = new Date('2026-03-01T12:00:00Z');
    await page.clock.install({ time: debut });
    await page.clock.pauseAt(new Date(debut.getTime() + 60000));
  }
  await page.addInitScript(preparerPage, {
    hote: config.hote !== false,
    reponses: config.reponses || {},
    stockage: config.stockage || null,
  });
  if (config.avant) await config.avant(page);
  await page.goto(pages.url);
  return page;
}

// Polls the page in real time (the page's own timers may be fake).
async function attendre(page, fonction, arg, delaiMs = 5000) {
  const fin = Date.now() + delaiMs;
  let derniere;
  for (;;) {
    derniere = await page.evaluate(fonction, arg);
    if (derniere) return derniere;
    if (Date.now() > fin) throw new Error('condition not met in the page: ' + fonction.toString());
    await pause(20);
  }
}

async function attendreTexte(page, selecteur, texte, delaiMs = 5000) {
  return attendre(
    page,
    ([s, t]) => {
      const e = document.querySelector(s);
      return !!e && e.textContent === t;
    },
    [selecteur, texte],
    delaiMs
  ).catch(async () => {
    const vu = await page.evaluate((s) => document.querySelector(s)?.textContent, selecteur);
    throw new Error(`${selecteur}: expected ${JSON.stringify(texte)}, shows ${JSON.stringify(vu)}`);
  });
}

function appels(page, nom) {
  return page.evaluate((n) => window.__hote.appels.filter((a) => a.nom === n).map((a) => a.args), nom);
}

// What the browser tests of one file share: fake servers, the page server and
// Chromium, started before the file's tests and stopped after them even when
// a test failed. `prendre` receives { faux, autre, pages, nav } once started
// (autre only with two servers).
function banc(prendre, { serveurs = 1 } = {}) {
  const { before, after } = require('node:test');
  const b = { demarres: [], pages: null, nav: null };
  before(async () => {
    for (let i = 0; i < serveurs; i++) b.demarres.push(await FauxServeur.demarrer());
    b.pages = await demarrerPages();
    b.nav = await lancerNavigateur();
    prendre({ faux: b.demarres[0], autre: b.demarres[1], pages: b.pages, nav: b.nav });
  });
  after(async () => {
    if (b.nav) await b.nav.close();
    if (b.pages) await b.pages.arreter();
    for (const s of b.demarres.reverse()) await s.arreter();
  });
}

module.exports = {
  banc,
  RACINE,
  PAGES,
  FauxServeur,
  demarrerPages,
  lancerNavigateur,
  ouvrirPage,
  attendre,
  attendreTexte,
  appels,
  pause,
};
