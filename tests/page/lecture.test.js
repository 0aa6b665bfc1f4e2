// Playback view: load and zone choice, refresh, live messages, volume, transport, socket.
'use strict';

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harnais');
const C = require('../../pages/contrat.js');

let faux;
let pages;
let nav;

h.banc((b) => ({ faux, pages, nav } = b));

beforeEach(() => faux.reset());

async function ouvrir(t, config = {}) {
  const reponses = { get_server_url: { valeur: faux.url }, ...(config.reponses || {}) };
  const page = await h.ouvrirPage(nav, pages, { ...config, reponses });
  t.after(() => page.context().close());
  return page;
}

function zone(id, etat, np, extra = {}) {
  return { zone_id: id, name: 'Zone ' + id, state: etat, volume: 0.5, position_ms: 0, now_playing: np, ...extra };
}

const texte = (page, sel) => page.evaluate((s) => document.querySelector(s).textContent, sel);
const valeur = (page, sel) => page.evaluate((s) => document.querySelector(s).value, sel);
const enLecture = (page) => page.evaluate(() => getComputedStyle(document.getElementById('icon-pause')).display !== 'none');

async function attendreSelectZone(page, n = 1) {
  await h.attendre(page, (k) => window.__hote.appels.filter((a) => a.nom === 'select_zone').length >= k, n);
  return (await h.appels(page, 'select_zone')).map((a) => a.zoneId);
}

async function attendreSouscription() {
  return faux.attendreWs({ clients: 1, received: 1 });
}

test('load: the zone shown is the playing one, else the first paused, else the first; 1 without zones', async (t) => {
  const recup = { title: 'Recovering...' };
  const cas = [
    [[zone(2, 'paused', null), zone(3, 'playing', recup), zone(5, 'playing', { title: 'Cinq' })], 5],
    [[zone(3, 'playing', recup), zone(6, 'stopped', null), zone(4, 'paused', null)], 4],
    [[zone(3, 'playing', recup), zone(6, 'stopped', null)], 3],
    [[zone(8, 'stopped', null), zone(7, 'playing', { track_id: 9, title: '' })], 7],
    [[zone(9, 'playing', null), zone(10, 'paused', { title: 'x' })], 10],
    [[], 1],
  ];
  for (const [zones, attendu] of cas) {
    await faux.etat({ zones });
    const page = await ouvrir(t);
    assert.deepEqual(await attendreSelectZone(page), [attendu], JSON.stringify(zones));
    await h.attendreTexte(page, '#server-label', 'Connecté');
    await h.attendre(page, (n) => document.getElementById('zone-select').options.length === n, zones.length);
    const choisie = await page.evaluate(() => document.getElementById('zone-select').value);
    assert.equal(choisie, zones.length ? String(attendu) : '');
    await page.context().close();
  }
});

test('load: the now-playing block, the chooser and the connection', async (t) => {
  const page = await ouvrir(t);
  assert.deepEqual(await attendreSelectZone(page), [1]);
  await h.attendreTexte(page, '#track-title', 'Clair de lune');
  assert.equal(await texte(page, '#track-artist'), 'Claude Debussy — Suite bergamasque');
  assert.equal(await texte(page, '#time-total'), '5:00');
  assert.equal(await texte(page, '#time-current'), '0:42');
  assert.equal(await texte(page, '#server-label'), 'Connecté');
  assert.equal(await enLecture(page), true);
  const image = await page.evaluate(() => {
    const i = document.getElementById('cover-art');
    return { src: i.src, loaded: i.classList.contains('loaded') };
  });
  assert.deepEqual(image, { src: faux.url + '/api/v1/library/artwork/suite-bergamasque.jpg', loaded: true });
  await h.attendre(page, () => document.getElementById('zone-select').options.length === 2);
  const options = await page.evaluate(() =>
    [...document.getElementById('zone-select').options].map((o) => [o.value, o.textContent, o.selected])
  );
  assert.deepEqual(options, [
    ['1', 'Salon', true],
    ['2', 'Bureau', false],
  ]);
  assert.equal(await valeur(page, '#volume-slider'), '50');
  // The page asked the host in this order at load.
  const noms = await page.evaluate(() => window.__hote.appels.map((a) => a.nom));
  assert.deepEqual(noms.slice(0, 3), ['get_demarrer_serveur_local', 'get_server_url', 'choix_serveur_demande']);
});

test('zone chooser: another zone is shown and reported; a server that fails leaves the zone', async (t) => {
  const page = await ouvrir(t);
  await attendreSelectZone(page);
  await h.attendre(page, () => document.getElementById('zone-select').options.length === 2);
  await page.selectOption('#zone-select', '2');
  assert.deepEqual(await attendreSelectZone(page, 2), [1, 2]);
  await h.attendreTexte(page, '#track-title', 'Gymnopédie n° 1');
  // Zone 2 is on the 60 dB curve: its gain 0.1 shows 66 points.
  await h.attendreTexte(page, '#volume-value', String(C.positionDuCurseur(0.1, 'db60')));
  assert.equal(await enLecture(page), false);

  await faux.script({ method: 'GET', path: '/api/v1/widget/data', status: 503, json: { error: 'x' } });
  await faux.script({ method: 'GET', path: '/api/v1/zones', status: 503, json: { error: 'x' } });
  await page.selectOption('#zone-select', '1');
  await h.attendreTexte(page, '#server-label', 'Déconnecté');
  await faux.attendreRequetes({ path: '/api/v1/zones', done: '1' }, 3);
  assert.deepEqual((await h.appels(page, 'select_zone')).map((a) => a.zoneId), [1, 2]);
  assert.equal(await valeur(page, '#zone-select'), '1');
  assert.equal(await texte(page, '#track-title'), 'Gymnopédie n° 1');
  assert.ok(page.journalConsole.some((l) => l.includes('init:')), page.journalConsole.join('\n'));

  // The next choice while the server answers again works as before.
  await faux.ctl('DELETE', 'script');
  await page.selectOption('#zone-select', '2');
  assert.deepEqual(await attendreSelectZone(page, 3), [1, 2, 2]);
  await h.attendreTexte(page, '#server-label', 'Connecté');
});

test('refresh every 10 s, the moving position and the indicator', async (t) => {
  await faux.zone(1, { position_ms: 4000, now_playing: { title: 'Court', duration_ms: 5000 } });
  const page = await ouvrir(t);
  await h.attendreTexte(page, '#track-title', 'Court');
  assert.equal(await texte(page, '#time-current'), '0:04');
  assert.equal(await texte(page, '#track-artist'), '—');
  await page.clock.runFor(2000);
  // The position keeps counting past the duration until the next report.
  assert.equal(await texte(page, '#time-current'), '0:06');
  assert.equal(Number(await valeur(page, '#progress-bar')), 100);

  const avant = (await faux.requetes({ method: 'GET', path: '/api/v1/widget/data' })).length;
  await faux.zone(1, { position_ms: 61000, now_playing: { title: 'Court', duration_ms: 200000 } });
  await page.clock.runFor(7999);
  assert.equal((await faux.requetes({ method: 'GET', path: '/api/v1/widget/data' })).length, avant);
  await page.clock.runFor(1);
  await faux.attendreRequetes({ method: 'GET', path: '/api/v1/widget/data' }, avant + 1);
  await h.attendreTexte(page, '#time-current', '1:01');

  // A paused zone does not move.
  await faux.zone(1, { state: 'paused' });
  await page.clock.runFor(10000);
  await h.attendre(page, () => getComputedStyle(document.getElementById('icon-play')).display !== 'none');
  const arrete = await texte(page, '#time-current');
  await page.clock.runFor(1000);
  assert.equal(await texte(page, '#time-current'), arrete);

  // Failed refreshes: disconnected, and what was shown stays.
  for (const regle of [
    { status: 500, json: {} },
    { status: 200, body: 'pas du json' },
    { status: 200, json: { zones: { 1: {} } } },
  ]) {
    await faux.ctl('DELETE', 'script');
    await faux.ctl('POST', 'state', { zones: [zone(1, 'paused', { title: 'Rétabli' })] });
    await page.clock.runFor(10000);
    await h.attendreTexte(page, '#track-title', 'Rétabli');
    await h.attendreTexte(page, '#server-label', 'Connecté');
    await faux.script({ method: 'GET', path: '/api/v1/widget/data', ...regle });
    const n = (await faux.requetes({ path: '/api/v1/widget/data' })).length;
    await page.clock.runFor(10000);
    await faux.attendreRequetes({ path: '/api/v1/widget/data', done: '1' }, n + 1);
    await h.attendreTexte(page, '#server-label', 'Déconnecté');
    assert.equal(await texte(page, '#track-title'), 'Rétabli');
  }
});

test('a report with the title "Recovering..." keeps the track but applies state, position and volume', async (t) => {
  const page = await ouvrir(t);
  await h.attendreTexte(page, '#track-title', 'Clair de lune');
  await faux.zone(1, { state: 'paused', position_ms: 90000, volume: 0.25, now_playing: { title: 'Recovering...' } });
  await page.clock.runFor(10000);
  await h.attendreTexte(page, '#time-current', '1:30');
  assert.equal(await texte(page, '#track-title'), 'Clair de lune');
  assert.equal(await texte(page, '#time-total'), '5:00');
  assert.equal(await valeur(page, '#volume-slider'), '25');
  assert.equal(await enLecture(page), false);
});

test('live messages act for the shown zone only, by exact type, and never inject markup', async (t) => {
  const page = await ouvrir(t);
  await h.attendreTexte(page, '#track-title', 'Clair de lune');
  const ws = await attendreSouscription();
  assert.deepEqual(ws.received, ['{"subscribe":["playback.*","zone.*"]}']);

  const piege = '<img src="x" onerror="window.__pirate=1">Titre';
  await faux.pousser({
    type: 'playback.track_changed',
    data: {
      zone_id: 1,
      now_playing: { title: piege, artist_name: '<b>A</b>', album_title: 'B', duration_ms: 60000, cover_path: null },
    },
  });
  await h.attendreTexte(page, '#track-title', piege);
  assert.equal(await texte(page, '#track-artist'), '<b>A</b> — B');
  assert.equal(await texte(page, '#time-total'), '1:00');
  assert.equal(await texte(page, '#time-current'), '0:42', 'a track message leaves the position');
  const dom = await page.evaluate(() => ({
    enfants: document.getElementById('track-title').children.length + document.getElementById('track-artist').children.length,
    pirate: window.__pirate,
    loaded: document.getElementById('cover-art').classList.contains('loaded'),
  }));
  assert.deepEqual(dom, { enfants: 0, pirate: undefined, loaded: false });

  // Ignored: another zone, a zone id as text, no zone, other types, not JSON, wrong data.
  const ignores = [
    { type: 'playback.paused', data: { zone_id: 2 } },
    { type: 'playback.paused', data: { zone_id: '1' } },
    { type: 'playback.paused', data: {} },
    { type: 'playback.paused', data: [1] },
    { type: 'zone.volume_externe', data: { zone_id: 1, volume: 0.1 } },
    { type: 'playback.volume', data: { zone_id: 1, volume: '0.1' } },
    { type: 'playback.stopped.extra', data: { zone_id: 1 } },
    { type: 'Playback.Paused', data: { zone_id: 1 } },
  ];
  for (const m of ignores) await faux.pousser(m);
  await faux.pousserTexte('pas du json {');
  await faux.pousserTexte('null');
  await faux.pousser({ type: 'playback.position', data: { zone_id: 1, position_ms: 61000 } });
  await h.attendreTexte(page, '#time-current', '1:01');
  assert.equal(await enLecture(page), true);
  assert.equal(await valeur(page, '#volume-slider'), '50');

  const effets = [
    [{ type: 'playback.volume', data: { zone_id: 1, volume: 0.2 } }, () => document.getElementById('volume-value').textContent === '20'],
    [{ type: 'playback.paused', data: { zone_id: 1 } }, () => getComputedStyle(document.getElementById('icon-play')).display !== 'none'],
    [{ type: 'playback.resumed', data: { zone_id: 1 } }, () => getComputedStyle(document.getElementById('icon-pause')).display !== 'none'],
    [{ type: 'playback.stopped', data: { zone_id: 1 } }, () => getComputedStyle(document.getElementById('icon-play')).display !== 'none'],
    [{ type: 'playback.seek', data: { zone_id: 1, position_ms: 5000 } }, () => document.getElementById('time-current').textContent === '0:05'],
    [
      { type: 'playback.started', data: { zone_id: 1, title: 'Direct', cover_path: 'c.jpg', duration_ms: 1000 } },
      () =>
        document.getElementById('track-title').textContent === 'Direct' &&
        document.getElementById('cover-art').classList.contains('loaded') &&
        getComputedStyle(document.getElementById('icon-pause')).display !== 'none',
    ],
  ];
  for (const [message, verifie] of effets) {
    await faux.pousser(message);
    await h.attendre(page, verifie);
  }
  assert.equal(await page.evaluate(() => document.getElementById('track-artist').textContent), '—');
});

test('volume slider: one request per step on the zone curve, and a 3 s hold on server volumes', async (t) => {
  const page = await ouvrir(t);
  await h.attendreTexte(page, '#track-title', 'Clair de lune');
  await attendreSouscription();
  await page.clock.runFor(8000);

  await page.locator('#volume-slider').fill('70');
  assert.equal(await texte(page, '#volume-value'), '70');
  const [put] = await faux.attendreRequetes({ method: 'PUT', path: '/api/v1/zones/1/volume' });
  assert.deepEqual(put.json, { volume: 0.7 });
  assert.equal(put.headers['content-type'], 'application/json');

  // Within the hold: a live report and a refresh (at 10 s) do not move the slider.
  await faux.zone(1, { volume: 0.3 });
  await faux.pousser({ type: 'playback.volume', data: { zone_id: 1, volume: 0.2 } });
  await faux.pousser({ type: 'playback.seek', data: { zone_id: 1, position_ms: 7000 } });
  await h.attendreTexte(page, '#time-current', '0:07');
  const n = (await faux.requetes({ path: '/api/v1/widget/data' })).length;
  await page.clock.runFor(2000);
  await faux.attendreRequetes({ path: '/api/v1/widget/data', done: '1' }, n + 1);
  await h.attendreTexte(page, '#server-label', 'Connecté');
  await h.pause(100);
  assert.equal(await valeur(page, '#volume-slider'), '70');
  assert.equal(await texte(page, '#volume-value'), '70');

  // After the hold, the first report is shown.
  await page.clock.runFor(1000);
  await faux.pousser({ type: 'playback.volume', data: { zone_id: 1, volume: 0.2 } });
  await h.attendreTexte(page, '#volume-value', '20');

  // On a 60 dB zone, 90 points send the gain 0.5011872336272724.
  await page.selectOption('#zone-select', '2');
  await h.attendreTexte(page, '#track-title', 'Gymnopédie n° 1');
  await page.locator('#volume-slider').fill('90');
  const puts = await faux.attendreRequetes({ method: 'PUT', path: '/api/v1/zones/2/volume' });
  assert.deepEqual(puts[0].json, { volume: 0.5011872336272724 });
});

test('transport: play/pause follows the answer, next and previous, Space, window buttons', async (t) => {
  const page = await ouvrir(t);
  await h.attendreTexte(page, '#track-title', 'Clair de lune');
  await attendreSouscription();

  await page.click('#btn-play');
  await faux.attendreRequetes({ method: 'POST', path: '/api/v1/zones/1/pause' });
  await h.attendre(page, () => getComputedStyle(document.getElementById('icon-play')).display !== 'none');
  await page.click('#btn-play');
  await faux.attendreRequetes({ method: 'POST', path: '/api/v1/zones/1/resume' });
  await h.attendre(page, () => getComputedStyle(document.getElementById('icon-pause')).display !== 'none');

  // Any HTTP answer flips the flag; a transport failure leaves it.
  await faux.script({ method: 'POST', path: '/api/v1/zones/1/pause', status: 500, json: {}, times: 1 });
  await page.click('#btn-play');
  await h.attendre(page, () => getComputedStyle(document.getElementById('icon-play')).display !== 'none');
  // (The browser retries a request whose reused connection was closed: close every attempt.)
  const coupe = await faux.script({ method: 'POST', path: '/api/v1/zones/1/resume', close: true });
  await page.click('#btn-play');
  await faux.attendreRequetes({ method: 'POST', path: '/api/v1/zones/1/resume', done: '1' }, 2);
  await h.pause(300);
  assert.equal(await enLecture(page), false);
  await faux.ctl('DELETE', 'script/' + coupe.id);

  await page.click('#btn-next');
  await page.click('#btn-prev');
  await faux.attendreRequetes({ method: 'POST', path: '/api/v1/zones/1/next' });
  await faux.attendreRequetes({ method: 'POST', path: '/api/v1/zones/1/previous' });

  // Space outside fields and buttons plays; in a field or on a button it keeps its meaning.
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await faux.effacerRequetes();
  await page.keyboard.press('Shift+Space');
  await page.keyboard.press('Control+Space');
  await page.keyboard.press('Space');
  await faux.attendreRequetes({ method: 'POST', path: '/api/v1/zones/1/resume' });
  await page.focus('#search-input');
  await page.keyboard.press('Space');
  await page.focus('#btn-next');
  await page.keyboard.press('Space');
  await faux.attendreRequetes({ method: 'POST', path: '/api/v1/zones/1/next' });
  await h.pause(300);
  const posts = (await faux.requetes({ method: 'POST' })).map((r) => r.path);
  assert.deepEqual(posts, ['/api/v1/zones/1/resume', '/api/v1/zones/1/next']);
  assert.equal(await valeur(page, '#search-input'), ' ');

  // Space also plays in the settings view, where the button is not displayed.
  await page.click('#btn-settings');
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press('Space');
  await faux.attendreRequetes({ method: 'POST', path: '/api/v1/zones/1/pause' });

  await page.click('#btn-close');
  await page.click('#btn-expand');
  await h.attendre(page, () => window.__hote.masquages === 1);
  assert.deepEqual(await h.appels(page, 'set_display_mode'), [{ full: true }]);
});

test('the socket reconnects after 1, 2, 4, 8, 16, 30, 30 s, and after 1 s again once it opened', async (t) => {
  await faux.etat({ ws_refuse: true });
  const page = await ouvrir(t);
  await h.attendre(page, () => window.__ws.creees.length === 1);
  assert.equal(await page.evaluate(() => window.__ws.creees[0].url), faux.url.replace('http://', 'ws://') + '/ws');

  async function prochain(delai) {
    const n = await page.evaluate(() => window.__ws.creees.length);
    await h.attendre(page, (k) => window.__ws.fermees === k, n);
    await page.clock.runFor(delai - 1);
    assert.equal(await page.evaluate(() => window.__ws.creees.length), n, `no attempt before ${delai} ms`);
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => window.__ws.creees.length), n + 1, `an attempt after ${delai} ms`);
  }
  for (const delai of [1000, 2000, 4000, 8000, 16000, 30000, 30000]) await prochain(delai);
  assert.equal(await page.evaluate(() => window.__ws.ouvertes), 0);
  await faux.attendreRequetes({ path: '/ws' }, 8);

  await faux.etat({ ws_refuse: false });
  await prochain(30000);
  await faux.attendreWs({ clients: 1, received: 1 });
  await faux.fermerSockets();
  await prochain(1000);
  await faux.attendreWs({ clients: 1, received: 2 });
  // One socket at a time.
  assert.equal(await page.evaluate(() => window.__ws.creees.length - window.__ws.fermees), 1);
});

test('a socket address the browser refuses stops live updates; the refresh goes on', async (t) => {
  const page = await ouvrir(t, { reponses: { get_server_url: { valeur: 'http://127.0.0.1:99999' } } });
  await h.attendre(page, () => window.__hote.appels.some((a) => a.nom === 'choix_serveur_demande'));
  await page.clock.runFor(60000);
  assert.equal(await page.evaluate(() => window.__ws.creees.length), 0);
  assert.ok(page.journalConsole.some((l) => l.startsWith('error: ws:')), page.journalConsole.join('\n'));
});

test('widget data of wrong shapes: disconnected, nothing else shown', async (t) => {
  const cas = [
    { status: 404, json: { zones: [] } },
    { status: 200, body: '<html>', content_type: 'text/html' },
    { status: 200, json: { zones: 'aucune' } },
    { status: 200, json: null },
  ];
  for (const regle of cas) {
    await faux.reset();
    await faux.script({ method: 'GET', path: '/api/v1/widget/data', ...regle });
    const page = await ouvrir(t);
    await h.attendreTexte(page, '#server-label', 'Déconnecté');
    assert.equal(await texte(page, '#track-title'), '—', JSON.stringify(regle));
    assert.equal(await page.evaluate(() => window.__hote.appels.some((a) => a.nom === 'select_zone')), false);
    // The zone list is still read, and zone names are text.
    await h.attendre(page, () => document.getElementById('zone-select').options.length === 2);
    await page.context().close();
  }
  await faux.reset();
  await faux.zone(1, { name: '<i>Salon</i>' });
  const page = await ouvrir(t);
  await h.attendre(page, () => document.getElementById('zone-select').options.length === 2);
  assert.equal(await page.evaluate(() => document.getElementById('zone-select').options[0].text), '<i>Salon</i>');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#zone-select i').length), 0);
});

// Both glyphs of the play button, as drawn: displayed and with a box on screen.
const glyphes = (page) =>
  page.evaluate(() =>
    ['icon-play', 'icon-pause'].map((id) => {
      const e = document.getElementById(id);
      const r = e.getBoundingClientRect();
      return getComputedStyle(e).display !== 'none' && getComputedStyle(e).visibility !== 'hidden' && r.width > 0;
    })
  );

test('before any zone was drawn the play button shows the play glyph alone', async (t) => {
  const cas = [
    ['no server', { reponses: { get_server_url: { valeur: 'http://127.0.0.1:9' } } }, 'Déconnecté'],
    ['no zones', {}, 'Connecté'],
  ];
  await faux.etat({ zones: [] });
  for (const [nom, config, indicateur] of cas) {
    const page = await ouvrir(t, config);
    await h.attendre(page, () => window.__hote.appels.some((a) => a.nom === 'choix_serveur_demande'));
    await h.attendreTexte(page, '#server-label', indicateur);
    assert.deepEqual(await glyphes(page), [true, false], nom);
    await page.context().close();
  }
  // And each state shows exactly one glyph.
  await faux.reset();
  const page = await ouvrir(t);
  await h.attendreTexte(page, '#track-title', 'Clair de lune');
  assert.deepEqual(await glyphes(page), [false, true]);
  await attendreSouscription();
  await faux.pousser({ type: 'playback.paused', data: { zone_id: 1 } });
  await h.attendre(page, () => getComputedStyle(document.getElementById('icon-pause')).display === 'none');
  assert.deepEqual(await glyphes(page), [true, false]);
});

test('odd values from the server: negative times, a now-playing that is not an object', async (t) => {
  await faux.zone(1, { position_ms: -1500, now_playing: { title: 'Négatif', duration_ms: -61000 } });
  const page = await ouvrir(t);
  await h.attendreTexte(page, '#track-title', 'Négatif');
  assert.equal(await texte(page, '#time-current'), '0:00');
  assert.equal(await texte(page, '#time-total'), '0:00');
  await attendreSouscription();
  await faux.pousser({ type: 'playback.track_changed', data: { zone_id: 1, now_playing: { title: 'Long', duration_ms: 300000 } } });
  await h.attendreTexte(page, '#time-total', '5:00');
  await faux.pousser({ type: 'playback.position', data: { zone_id: 1, position_ms: -1 } });
  await h.attendreTexte(page, '#time-current', '0:00');
  assert.equal(Number(await valeur(page, '#progress-bar')), 0);

  // A now-playing member of another kind counts as none: the message's own members are the track.
  const cas = [
    [{ now_playing: 'Fantôme' }, '—'],
    [{ now_playing: 42, title: 'Direct' }, 'Direct'],
    [{ now_playing: true }, '—'],
  ];
  for (const [donnees, titre] of cas) {
    await faux.pousser({ type: 'playback.track_changed', data: { zone_id: 1, now_playing: { title: 'Avant' } } });
    await h.attendreTexte(page, '#track-title', 'Avant');
    await faux.pousser({ type: 'playback.track_changed', data: { zone_id: 1, ...donnees } });
    await h.attendreTexte(page, '#track-title', titre);
  }
});

test('entries of the widget data that are not zones are skipped', async (t) => {
  const z = (id, etat) => ({ zone_id: id, state: etat, position_ms: 0, volume: 0.5 });
  const cas = [
    [[null, z(4, 'stopped'), z(5, 'stopped')], 4],
    [[null, 'x', z(6, 'paused')], 6],
    [[null], 1],
  ];
  for (const [zones, attendu] of cas) {
    await faux.ctl('DELETE', 'script');
    await faux.script({ method: 'GET', path: '/api/v1/widget/data', json: { zones } });
    const page = await ouvrir(t);
    assert.deepEqual(await attendreSelectZone(page), [attendu], JSON.stringify(zones));
    await h.attendreTexte(page, '#server-label', 'Connecté');
    await faux.effacerRequetes();
    await page.click('#btn-next');
    const [post] = await faux.attendreRequetes({ method: 'POST' });
    assert.equal(post.path, `/api/v1/zones/${attendu}/next`);
    await page.context().close();
  }
});

test('holding Space plays or pauses once', async (t) => {
  const page = await ouvrir(t);
  await h.attendreTexte(page, '#track-title', 'Clair de lune');
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.evaluate(() => {
    window.__repetes = 0;
    document.addEventListener('keydown', (e) => e.repeat && window.__repetes++);
  });
  await faux.effacerRequetes();
  // A second press without a release is the key repeating.
  await page.keyboard.down('Space');
  await page.keyboard.down('Space');
  await page.keyboard.down('Space');
  await page.keyboard.up('Space');
  assert.equal(await page.evaluate(() => window.__repetes), 2);
  await faux.attendreRequetes({ method: 'POST', path: '/api/v1/zones/1/pause' });
  await h.attendre(page, () => getComputedStyle(document.getElementById('icon-play')).display !== 'none');
  await page.keyboard.press('Space');
  await faux.attendreRequetes({ method: 'POST', path: '/api/v1/zones/1/resume' });
  const posts = (await faux.requetes({ method: 'POST' })).map((r) => r.path);
  assert.deepEqual(posts, ['/api/v1/zones/1/pause', '/api/v1/zones/1/resume']);
});

test('the progress bar shows no hand pointer; the sliders that act do', async (t) => {
  const page = await ouvrir(t);
  const pointeurs = await page.evaluate(() =>
    ['progress-bar', 'volume-slider'].map((id) => getComputedStyle(document.getElementById(id)).cursor)
  );
  assert.deepEqual(pointeurs, ['default', 'pointer']);
});
