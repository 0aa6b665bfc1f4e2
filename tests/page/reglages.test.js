// Settings, host calls, the page outside the host, and the page's structure.
'use strict';

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harnais');

let faux;
let autre;
let pages;
let nav;

h.banc((b) => ({ faux, autre, pages, nav } = b), { serveurs: 2 });

beforeEach(async () => {
  await faux.reset();
  await autre.reset();
});

async function ouvrir(t, config = {}) {
  const reponses = { get_server_url: { valeur: faux.url }, ...(config.reponses || {}) };
  const page = await h.ouvrirPage(nav, pages, { ...config, reponses });
  t.after(() => page.context().close());
  return page;
}

const vueReglages = (page) =>
  page.evaluate(() => ({
    panneau: !document.getElementById('settings-panel').hidden,
    caches: [
      'cover-container',
      'track-info',
      'progress-container',
      'controls',
      'volume-container',
      'search-container',
    ].map((id) => document.getElementById(id).style.display),
  }));

const ANNUAIRE = (url) => [
  { nom: 'Salon', url: url + '/', hote: 'salon.local', version: '2.4.1', cle: 'Salon._zelk-server._tcp.local.' },
  {
    nom: '<b>Cuisine</b>',
    url: 'http://127.0.0.1:9',
    hote: 'cuisine.local',
    version: null,
    cle: 'Cuisine._zelk-server._tcp.local.',
  },
];

test('the page: no inline script or handler, its elements, texts and titles, the drag region', async (t) => {
  const html = fs.readFileSync(path.join(h.PAGES, 'index.html'), 'utf8');
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/i, 'no inline script');
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no inline event handler');
  assert.match(html, /<script src="contrat.js"><\/script>\s*<script src="app.js"><\/script>\s*<\/body>/);

  const page = await ouvrir(t);
  await h.attendreTexte(page, '#track-title', 'Clair de lune');
  const vu = await page.evaluate(() => {
    const d = (id) => document.getElementById(id);
    return {
      titre: document.title,
      langue: document.documentElement.lang,
      glisser: [...document.querySelectorAll('[data-drag-region]')].map((e) => e.tagName + ':' + e.getAttribute('data-drag-region')),
      // The grab hand only where a press moves the window.
      pointeurs: ['header', '.header-actions', '#zone-select', '#btn-close'].map((s) => getComputedStyle(document.querySelector(s)).cursor),
      contrat: typeof window.ZelkContrat,
      textes: ['btn-expand', 'btn-close', 'cover-placeholder', 'btn-settings', 'btn-rechercher-serveurs', 'btn-connect', 'btn-settings-back'].map(
        (id) => d(id).textContent.trim()
      ),
      titres: ['btn-expand', 'btn-close', 'btn-prev', 'btn-play', 'btn-next', 'btn-settings', 'btn-rechercher-serveurs'].map((id) => d(id).title),
      indications: [d('search-input').placeholder, d('server-url').placeholder],
      etiquettes: [d('search-results').getAttribute('aria-label'), d('liste-serveurs').getAttribute('aria-label')],
      option: document.querySelector('label.option').textContent,
      aide: document.querySelector('.option-aide').textContent,
      reglages: document.querySelector('#settings-panel h3').textContent,
      curseurs: [d('progress-bar'), d('volume-slider')].map((e) => [e.min, e.max, e.step]),
      panneauCache: d('settings-panel').hidden && d('option-demarrage').hidden,
      policeCorps: getComputedStyle(document.body).width,
    };
  });
  assert.deepEqual(vu, {
    titre: 'Zelk Client',
    langue: 'fr',
    glisser: ['HEADER:'],
    pointeurs: ['grab', 'default', 'pointer', 'pointer'],
    contrat: 'object',
    textes: ['⤢', '×', '♪', '⚙', 'Rechercher', 'OK', '← Retour'],
    titres: ['Ouvrir la fenêtre complète', 'Masquer', 'Précédent', 'Play/Pause', 'Suivant', 'Réglages', 'Chercher à nouveau'],
    indications: ['Rechercher…', 'localhost:8888'],
    etiquettes: ['Résultats de recherche', 'Serveurs Zelk du réseau'],
    option: "Démarrer le serveur Zelk s'il ne tourne pas",
    aide: 'Au lancement du widget, si le serveur est sur cet ordinateur (localhost) et ne répond pas.',
    reglages: 'Réglages',
    curseurs: [
      ['0', '100', '0.1'],
      ['0', '100', '1'],
    ],
    panneauCache: true,
    policeCorps: '320px',
  });
  // Long texts stay on one line.
  await faux.pousser({ type: 'playback.started', data: { zone_id: 1, title: 'Très long titre '.repeat(20) } });
  await h.attendre(page, () => document.getElementById('track-title').textContent.startsWith('Très long'));
  const ligne = await page.evaluate(() => {
    const e = document.getElementById('track-title');
    return [e.scrollWidth > e.clientWidth, getComputedStyle(e).textOverflow, e.getBoundingClientRect().height < 30];
  });
  assert.deepEqual(ligne, [true, 'ellipsis', true]);
});

test('settings: open and back, typed address, current address without its scheme', async (t) => {
  await autre.zone(1, { now_playing: { title: 'Sur l’autre serveur' } });
  const page = await ouvrir(t, { reponses: { choisir_serveur: { valeur: null } } });
  await h.attendreTexte(page, '#track-title', 'Clair de lune');
  await faux.attendreWs({ clients: 1 });

  // A search on show is closed and emptied by the settings; "← Retour" shows the player.
  await page.fill('#search-input', 'clair');
  await page.clock.runFor(250);
  await h.attendre(page, () => document.getElementById('app').classList.contains('en-recherche'));
  await page.click('#btn-settings');
  assert.deepEqual(await vueReglages(page), { panneau: true, caches: ['none', 'none', 'none', 'none', 'none', 'none'] });
  assert.equal(await page.inputValue('#search-input'), '');
  assert.equal(await page.evaluate(() => document.getElementById('app').classList.contains('en-recherche')), false);
  assert.equal(await page.inputValue('#server-url'), faux.url.replace('http://', ''));
  assert.deepEqual(await h.appels(page, 'decouvrir_serveurs'), [], 'the gear starts no network search');
  await page.click('#btn-settings-back');
  assert.deepEqual(await vueReglages(page), { panneau: false, caches: ['', '', '', '', '', ''] });

  // "OK" with an empty or blank field does nothing.
  await page.click('#btn-settings');
  await page.fill('#server-url', '   ');
  await page.click('#btn-connect');
  assert.deepEqual(await h.appels(page, 'choisir_serveur'), []);

  await page.fill('#server-url', ' ' + autre.url.replace('http://', '') + '/ ');
  await page.press('#server-url', 'Enter');
  await h.attendre(page, () => window.__hote.appels.some((a) => a.nom === 'choisir_serveur'));
  assert.deepEqual(await h.appels(page, 'choisir_serveur'), [{ url: autre.url, cle: null }]);
  assert.equal(await page.evaluate(() => localStorage.getItem('zelk-server')), autre.url);
  assert.deepEqual(await vueReglages(page), { panneau: false, caches: ['', '', '', '', '', ''] });
  await h.attendreTexte(page, '#track-title', 'Sur l’autre serveur');
  assert.deepEqual((await h.appels(page, 'select_zone')).map((a) => a.zoneId), [1, 1]);

  // The former socket was closed; its close handler reconnects, to the new server, after 1 s.
  await h.attendre(page, () => window.__ws.fermees === 1);
  await page.clock.runFor(1000);
  await autre.attendreWs({ clients: 1, received: 1 });
  assert.equal((await faux.etatWs()).clients, 0);
  await page.click('#btn-settings');
  assert.equal(await page.inputValue('#server-url'), autre.url.replace('http://', ''));
});

test('network search: single flight, the ✓ mark, markup as text, connecting by the list', async (t) => {
  const page = await ouvrir(t, {
    reponses: { decouvrir_serveurs: { attendre: true }, choisir_serveur: { attendre: true } },
  });
  await h.attendreTexte(page, '#track-title', 'Clair de lune');
  await page.click('#btn-settings');
  assert.equal(await page.evaluate(() => document.getElementById('liste-serveurs').children.length), 0);
  await page.click('#btn-rechercher-serveurs');
  await h.attendreTexte(page, '#liste-serveurs', 'Recherche sur le réseau…');
  assert.equal(await page.evaluate(() => document.getElementById('btn-rechercher-serveurs').disabled), true);
  await page.evaluate(() => document.getElementById('btn-rechercher-serveurs').click());
  assert.equal((await h.appels(page, 'decouvrir_serveurs')).length, 1);

  await page.evaluate((a) => window.__hote.resoudre('decouvrir_serveurs', a), ANNUAIRE(faux.url));
  await h.attendre(page, () => document.querySelectorAll('#liste-serveurs .serveur').length === 2);
  const lignes = await page.evaluate(() =>
    [...document.querySelectorAll('#liste-serveurs .serveur')].map((b) => ({
      classe: b.className,
      role: b.getAttribute('role'),
      nom: b.querySelector('.serveur-nom').textContent,
      detail: b.querySelector('.serveur-detail').textContent,
      marque: getComputedStyle(b.querySelector('.serveur-nom'), '::after').content,
      balises: b.querySelectorAll('b').length,
    }))
  );
  assert.deepEqual(lignes, [
    { classe: 'serveur actuel', role: 'option', nom: 'Salon', detail: faux.url.slice(7) + '/ · v2.4.1', marque: '" ✓"', balises: 0 },
    { classe: 'serveur', role: 'option', nom: '<b>Cuisine</b>', detail: '127.0.0.1:9', marque: 'none', balises: 0 },
  ]);
  assert.equal(await page.evaluate(() => document.getElementById('btn-rechercher-serveurs').disabled), false);

  // A new search replaces the list; nothing found gives the message.
  await page.click('#btn-rechercher-serveurs');
  await page.evaluate(() => window.__hote.resoudre('decouvrir_serveurs', null));
  await h.attendreTexte(
    page,
    '#liste-serveurs',
    'Aucun serveur trouvé. Vérifiez que Zelk Server tourne, ou tapez son adresse ci-dessous.'
  );
  await page.click('#btn-rechercher-serveurs');
  await page.evaluate(() => window.__hote.rejeter('decouvrir_serveurs', 'démon mDNS : refusé'));
  await h.attendreTexte(
    page,
    '#liste-serveurs',
    'Aucun serveur trouvé. Vérifiez que Zelk Server tourne, ou tapez son adresse ci-dessous.'
  );
  assert.ok(page.journalConsole.some((l) => l.includes('decouvrir_serveurs: démon mDNS : refusé')));

  // Connecting from the list: url and key; the native answer becomes the address.
  await page.click('#btn-rechercher-serveurs');
  await page.evaluate((a) => window.__hote.resoudre('decouvrir_serveurs', a), ANNUAIRE(autre.url));
  await h.attendre(page, () => document.querySelectorAll('#liste-serveurs .serveur').length === 2);
  await page.click('#liste-serveurs .serveur >> nth=0');
  await h.attendre(page, () => window.__hote.appels.some((a) => a.nom === 'choisir_serveur'));
  assert.deepEqual(await h.appels(page, 'choisir_serveur'), [{ url: autre.url, cle: 'Salon._zelk-server._tcp.local.' }]);
  assert.equal(await page.evaluate(() => document.getElementById('settings-panel').hidden), true);
  await page.evaluate((u) => window.__hote.resoudre('choisir_serveur', u + '/'), faux.url);
  await faux.attendreRequetes({ path: '/api/v1/widget/data' }, 2);
  assert.equal(await page.evaluate(() => localStorage.getItem('zelk-server')), autre.url);
});

test('chooser: asked at load, and by the event "choisir-serveur"', async (t) => {
  const page = await ouvrir(t, {
    reponses: { choix_serveur_demande: { valeur: true }, decouvrir_serveurs: { attendre: true } },
  });
  await h.attendre(page, () => !document.getElementById('settings-panel').hidden);
  assert.equal((await h.appels(page, 'decouvrir_serveurs')).length, 1);
  await page.evaluate(() => window.__hote.resoudre('decouvrir_serveurs', []));
  await page.click('#btn-settings-back');

  // The event, while a search is on show: the search is closed, the chooser opens and searches.
  await page.fill('#search-input', 'abc');
  await page.clock.runFor(250);
  await page.evaluate(() => {
    document.getElementById('server-url').value = 'tapé';
  });
  await page.evaluate(() => window.__hote.emettre('choisir-serveur', null));
  assert.equal(await page.evaluate(() => document.getElementById('settings-panel').hidden), false);
  assert.equal(await page.inputValue('#search-input'), '');
  assert.equal(await page.inputValue('#server-url'), faux.url.slice(7));
  assert.equal((await h.appels(page, 'decouvrir_serveurs')).length, 2);
  // A second request while one runs joins it.
  await page.evaluate(() => window.__hote.emettre('choisir-serveur', null));
  assert.equal((await h.appels(page, 'decouvrir_serveurs')).length, 2);
  assert.equal(await page.evaluate(() => window.__hote.ecouteurs['choisir-serveur'].length), 1);
});

test('the start option: shown for true or false only, and changed from the box', async (t) => {
  const cas = [
    [{ valeur: true }, { cache: false, coche: true }],
    [{ valeur: false }, { cache: false, coche: false }],
    [{ valeur: null }, { cache: true, coche: false }],
    [{ valeur: 'oui' }, { cache: true, coche: false }],
    [{ erreur: 'non' }, { cache: true, coche: false }],
  ];
  for (const [reponse, attendu] of cas) {
    const page = await ouvrir(t, { reponses: { get_demarrer_serveur_local: reponse } });
    await h.attendre(page, () => window.__hote.appels.some((a) => a.nom === 'choix_serveur_demande'));
    await page.click('#btn-settings');
    await h.attendre(page, () => window.__hote.appels.filter((a) => a.nom === 'get_demarrer_serveur_local').length === 2);
    await h.pause(50);
    const vu = await page.evaluate(() => ({
      cache: document.getElementById('option-demarrage').hidden,
      coche: document.getElementById('demarrer-serveur').checked,
    }));
    assert.deepEqual(vu, attendu, JSON.stringify(reponse));
    if (reponse.valeur === false) {
      await page.click('#demarrer-serveur');
      await page.click('#demarrer-serveur');
      assert.deepEqual(await h.appels(page, 'set_demarrer_serveur_local'), [{ actif: true }, { actif: false }]);
    }
    await page.context().close();
  }
});

test('outside the host: the stored address, no chooser, buttons do nothing, no server found', async (t) => {
  await faux.zone(1, { now_playing: { title: 'Sans hôte' } });
  const page = await ouvrir(t, { hote: false, stockage: faux.url + '/' });
  await h.attendreTexte(page, '#track-title', 'Sans hôte');
  await faux.attendreWs({ clients: 1, received: 1 });
  assert.equal(await page.evaluate(() => typeof window.zelkHote), 'undefined');
  await page.click('#btn-expand');
  await page.click('#btn-close');
  await page.click('#btn-settings');
  assert.equal(await page.evaluate(() => document.getElementById('option-demarrage').hidden), true);
  await page.click('#btn-rechercher-serveurs');
  await h.attendreTexte(
    page,
    '#liste-serveurs',
    'Aucun serveur trouvé. Vérifiez que Zelk Server tourne, ou tapez son adresse ci-dessous.'
  );
  // A connection keeps the typed address.
  await page.fill('#server-url', autre.url);
  await page.click('#btn-connect');
  await autre.attendreRequetes({ path: '/api/v1/widget/data' });
  assert.equal(await page.evaluate(() => localStorage.getItem('zelk-server')), autre.url);
  assert.deepEqual(
    page.journalConsole.filter((l) => l.startsWith('error') || l.startsWith('pageerror')),
    []
  );
});

test('outside the host with nothing stored: the server on this computer', async (t) => {
  const vues = [];
  const page = await ouvrir(t, {
    hote: false,
    avant: (p) =>
      p.route('http://localhost:8888/**', (route) => {
        vues.push(route.request().url());
        return route.fulfill({ status: 503, body: '' });
      }),
  });
  await h.attendre(page, () => window.__ws.creees.length === 1);
  assert.equal(await page.evaluate(() => window.__ws.creees[0].url), 'ws://localhost:8888/ws');
  await h.attendreTexte(page, '#server-label', 'Déconnecté');
  assert.ok(vues.includes('http://localhost:8888/api/v1/widget/data'), vues.join(' '));
  assert.equal(await page.evaluate(() => localStorage.getItem('zelk-server')), null);
});
