// Search: typing delay, one request per source, drawing order, paging, keys, playing.
'use strict';

const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harnais');

let faux;
let pages;
let nav;

h.banc((b) => ({ faux, pages, nav } = b));

beforeEach(() => faux.reset());

async function ouvrir(t) {
  const page = await h.ouvrirPage(nav, pages, { reponses: { get_server_url: { valeur: faux.url } } });
  t.after(() => page.context().close());
  await h.attendreTexte(page, '#server-label', 'Connecté');
  return page;
}

function local(cats = {}, extra = {}) {
  return {
    local: {
      artists: cats.artists || [],
      albums: cats.albums || [],
      tracks: cats.tracks || [],
      totals: cats.totals || {},
      has_more: cats.has_more || {},
    },
    services: {},
    ...extra,
  };
}

function service(cle, bloc) {
  return { local: { artists: [], albums: [], tracks: [] }, services: bloc ? { [cle]: bloc } : {} };
}

function repondre(source, json, extra = {}) {
  return faux.script({ method: 'GET', path: '/api/v1/search', query: { sources: source }, json, ...extra });
}

// What the list shows, one line per row: class and text.
function liste(page) {
  return page.evaluate(() =>
    [...document.getElementById('search-results').children].map((e) => {
      const cls = e.classList.contains('nav') ? e.className.split(' ')[0] : e.className;
      const titre = e.querySelector('.search-item-title');
      return cls + ':' + (titre ? titre.textContent : e.textContent);
    })
  );
}

async function chercher(page, texte) {
  await page.fill('#search-input', texte);
  await page.clock.runFor(250);
}

async function attendreListe(page, attendu) {
  try {
    await h.attendre(page, (a) => {
      const l = [...document.getElementById('search-results').children].map((e) => {
        const cls = e.classList.contains('nav') ? e.className.split(' ')[0] : e.className;
        const titre = e.querySelector('.search-item-title');
        return cls + ':' + (titre ? titre.textContent : e.textContent);
      });
      return JSON.stringify(l) === JSON.stringify(a);
    }, attendu);
  } catch (e) {
    assert.deepEqual(await liste(page), attendu);
  }
}

const albums = (n, prefixe = 'Album') =>
  Array.from({ length: n }, (_, i) => ({ id: 100 + i, title: `${prefixe} ${i + 1}`, artist_name: 'Art', cover_path: null }));

test('typing: one search 250 ms after the last key, one request per source, in parallel', async (t) => {
  const page = await ouvrir(t);
  await page.focus('#search-input');
  for (const lettre of ['a', 'b', 'c']) {
    await page.keyboard.type(lettre);
    await page.clock.runFor(200);
  }
  await page.clock.runFor(49);
  assert.deepEqual(await faux.requetes({ path: '/api/v1/search' }), []);
  await page.clock.runFor(1);
  const requetes = await faux.attendreRequetes({ path: '/api/v1/search' }, 3);
  assert.deepEqual(
    requetes.map((r) => r.query_string),
    ['q=abc&limit=12&sources=local', 'q=abc&limit=12&sources=qobuz', 'q=abc&limit=12&sources=tidal']
  );
  await h.pause(200);
  assert.equal((await faux.requetes({ path: '/api/v1/search' })).length, 3);

  // The search view replaces the player; emptying the field (or spaces only) brings it back at once.
  const vue = () =>
    page.evaluate(() => ({
      recherche: document.getElementById('app').classList.contains('en-recherche'),
      liste: getComputedStyle(document.getElementById('search-results')).display,
      pochette: getComputedStyle(document.getElementById('cover-container')).display,
      volume: getComputedStyle(document.getElementById('volume-container')).display,
    }));
  assert.deepEqual(await vue(), { recherche: true, liste: 'block', pochette: 'none', volume: 'none' });
  await page.fill('#search-input', '   ');
  assert.deepEqual(await vue(), { recherche: false, liste: 'none', pochette: 'block', volume: 'flex' });
  await page.clock.runFor(1000);
  assert.equal((await faux.requetes({ path: '/api/v1/search' })).length, 3);
});

test('drawing order: the library first, then each service as it answers; totals, empty sources', async (t) => {
  await repondre(
    'local',
    local({
      artists: [{ id: 1, name: 'satie' }],
      tracks: [{ id: 5, title: 'Piste', artist_name: 'A', album_title: 'B' }],
      totals: { artists: 37, tracks: 1 },
    }),
    { delay_ms: 1500 }
  );
  await repondre(
    'qobuz',
    service('qobuz', {
      albums: [{ source_id: 'q1', title: 'QAlbum', artist_name: 'X' }],
      tracks: [{ source_id: 'q2', title: 'QPiste', disponible: false }],
    }),
    { delay_ms: 600 }
  );
  await repondre('tidal', service('tidal', null));
  const page = await ouvrir(t);
  await chercher(page, 'x');
  await attendreListe(page, ['search-source:Bibliothèque', 'search-empty:Recherche…']);
  // Qobuz answered first: drawn below the library's heading.
  await faux.attendreRequetes({ path: '/api/v1/search', 'q.sources': 'qobuz', done: '1' });
  await attendreListe(page, [
    'search-source:Bibliothèque',
    'search-empty:Recherche…',
    'search-source:Qobuz',
    'search-category:Albums',
    'search-item:QAlbum',
  ]);
  await attendreListe(page, [
    'search-source:Bibliothèque',
    'search-category:Artistes · 37',
    'search-item:satie',
    'search-category:Titres · 1',
    'search-item:Piste',
    'search-source:Qobuz',
    'search-category:Albums',
    'search-item:QAlbum',
  ]);
  const details = await page.evaluate(() =>
    [...document.querySelectorAll('#search-results .search-item')].map((e) => ({
      sous: e.querySelector('.search-item-artist')?.textContent ?? null,
      vignette: e.querySelector('.vignette').className,
      lettre: e.querySelector('.vignette-repli')?.textContent ?? null,
      role: e.getAttribute('role'),
    }))
  );
  assert.deepEqual(details, [
    { sous: null, vignette: 'vignette vignette-repli ronde', lettre: 'S', role: 'option' },
    { sous: 'A — B', vignette: 'vignette vignette-repli', lettre: '♪', role: 'option' },
    { sous: 'X', vignette: 'vignette vignette-repli', lettre: '♪', role: 'option' },
  ]);
});

test('"Aucun résultat" once every source is done with nothing; a failed library shows nothing meanwhile', async (t) => {
  await repondre('local', local());
  await repondre('qobuz', service('qobuz', { albums: [], tracks: [] }));
  await repondre('tidal', service('tidal', null));
  const page = await ouvrir(t);
  await chercher(page, 'rien');
  await attendreListe(page, ['search-empty:Aucun résultat']);

  await faux.ctl('DELETE', 'script');
  await faux.script({ method: 'GET', path: '/api/v1/search', query: { sources: 'local' }, status: 500, json: {} });
  await repondre('qobuz', {}, { status: 502 });
  await repondre('tidal', service('tidal', { tracks: [{ source_id: 't1', title: 'Tard' }] }), { delay_ms: 1500 });
  await chercher(page, 'autre');
  await faux.attendreRequetes({ path: '/api/v1/search', 'q.q': 'autre', 'q.sources': 'qobuz', done: '1' });
  await faux.attendreRequetes({ path: '/api/v1/search', 'q.q': 'autre', 'q.sources': 'local', done: '1' });
  await h.pause(100);
  assert.deepEqual(await liste(page), []);
  await attendreListe(page, ['search-source:TIDAL', 'search-category:Titres', 'search-item:Tard']);
});

test('a superseded search is cancelled and its late answer never drawn; nor after Escape', async (t) => {
  await repondre('local', local({ tracks: [{ id: 1, title: 'Ancien' }] }), { query: { sources: 'local', q: 'ab' }, delay_ms: 1500 });
  await repondre('local', local({ tracks: [{ id: 2, title: 'Nouveau' }] }), { query: { sources: 'local', q: 'abc' } });
  await repondre('local', local({ tracks: [{ id: 3, title: 'Fermé' }] }), { query: { sources: 'local', q: 'z' }, delay_ms: 1500 });
  const page = await ouvrir(t);
  await chercher(page, 'ab');
  await faux.attendreRequetes({ path: '/api/v1/search', 'q.q': 'ab', 'q.sources': 'local' });
  await chercher(page, 'abc');
  await attendreListe(page, ['search-source:Bibliothèque', 'search-category:Titres', 'search-item:Nouveau']);
  const [ancienne] = await faux.attendreRequetes({ path: '/api/v1/search', 'q.q': 'ab', 'q.sources': 'local', done: '1' });
  assert.equal(ancienne.aborted, true);
  await h.pause(1700);
  await attendreListe(page, ['search-source:Bibliothèque', 'search-category:Titres', 'search-item:Nouveau']);

  await chercher(page, 'z');
  await faux.attendreRequetes({ path: '/api/v1/search', 'q.q': 'z', 'q.sources': 'local' });
  await page.press('#search-input', 'Escape');
  assert.equal(await page.inputValue('#search-input'), '');
  const [fermee] = await faux.attendreRequetes({ path: '/api/v1/search', 'q.q': 'z', 'q.sources': 'local', done: '1' });
  assert.equal(fermee.aborted, true);
  await h.pause(1700);
  assert.deepEqual(await liste(page), []);
  assert.equal(await page.evaluate(() => document.getElementById('app').classList.contains('en-recherche')), false);
});

test('keyboard walk: arrows without wrap-around, Enter plays the active entry or the first row', async (t) => {
  await repondre(
    'local',
    local({
      albums: [{ id: 42, title: 'Un' }],
      tracks: [
        { id: 5, title: 'Deux' },
        { id: 6, title: 'Trois' },
      ],
    })
  );
  await repondre('qobuz', service('qobuz', null));
  await repondre('tidal', service('tidal', null));
  const page = await ouvrir(t);

  // Enter before any row is drawn does nothing.
  await page.fill('#search-input', 'x');
  await page.press('#search-input', 'Enter');
  await page.clock.runFor(250);
  await attendreListe(page, [
    'search-source:Bibliothèque',
    'search-category:Albums',
    'search-item:Un',
    'search-category:Titres',
    'search-item:Deux',
    'search-item:Trois',
  ]);
  const actifs = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#search-results .nav')].map(
        (e) => e.classList.contains('actif') + '/' + e.getAttribute('aria-selected')
      )
    );
  assert.deepEqual(await actifs(), ['false/false', 'false/false', 'false/false']);
  await page.press('#search-input', 'ArrowUp');
  assert.deepEqual(await actifs(), ['false/false', 'false/false', 'true/true']);
  await page.press('#search-input', 'ArrowDown');
  assert.deepEqual(await actifs(), ['false/false', 'false/false', 'true/true']);
  await page.press('#search-input', 'ArrowUp');
  await page.press('#search-input', 'ArrowUp');
  await page.press('#search-input', 'ArrowUp');
  assert.deepEqual(await actifs(), ['true/true', 'false/false', 'false/false']);
  await page.press('#search-input', 'ArrowDown');

  // The active key is carried over to the next search of the same text.
  await page.fill('#search-input', 'xx');
  await page.clock.runFor(250);
  await faux.attendreRequetes({ path: '/api/v1/search', 'q.q': 'xx', 'q.sources': 'local', done: '1' });
  await h.attendre(page, () => document.querySelector('#search-results .search-item.actif')?.dataset.cle === 'local:track:5');
  await page.press('#search-input', 'Enter');
  const [corps] = await faux.attendreRequetes({ method: 'POST', path: '/api/v1/zones/1/play' });
  assert.deepEqual(corps.json, { track_id: 5 });
  assert.equal(await page.inputValue('#search-input'), '');
  assert.equal(await page.evaluate(() => document.getElementById('app').classList.contains('en-recherche')), false);

  // A new search starts with no active entry: Enter plays the first result row.
  await chercher(page, 'x');
  await h.attendre(page, () => document.querySelectorAll('#search-results .search-item').length === 3);
  await page.press('#search-input', 'Enter');
  const plays = await faux.attendreRequetes({ method: 'POST', path: '/api/v1/zones/1/play' }, 2);
  assert.deepEqual(plays[1].json, { album_id: 42 });
});

test('play bodies for each kind of result, sent to the shown zone', async (t) => {
  await repondre(
    'local',
    local({
      artists: [{ id: 3, name: 'Satie', image_path: 'satie.jpg' }],
      albums: [{ id: 42, title: 'Album' }],
      tracks: [{ id: 5, title: 'Piste' }],
    })
  );
  await repondre(
    'qobuz',
    service('qobuz', {
      albums: [{ source_id: 'qa', title: 'QAlbum', cover_path: 'https://img.example/qa.jpg' }],
      tracks: [
        {
          source_id: 77,
          title: 'QPiste',
          artist_name: 'Q',
          album_title: null,
          cover_path: 'https://img.example/qa.jpg',
          duration_ms: 123000,
        },
      ],
    })
  );
  await repondre('tidal', service('tidal', { tracks: [{ source_id: 't1', title: '' }] }));
  const page = await ouvrir(t);
  await page.selectOption('#zone-select', '2');
  await h.attendreTexte(page, '#track-title', 'Gymnopédie n° 1');

  const attendus = [
    ['local:artist:3', { artist_id: 3 }],
    ['local:album:42', { album_id: 42 }],
    ['local:track:5', { track_id: 5 }],
    ['qobuz:album:qa', { source: 'qobuz', streaming_album_id: 'qa' }],
    [
      'qobuz:track:77',
      {
        source: 'qobuz',
        source_id: '77',
        title: 'QPiste',
        artist_name: 'Q',
        album_title: null,
        cover_path: 'https://img.example/qa.jpg',
        duration_ms: 123000,
      },
    ],
    ['tidal:track:t1', { source: 'tidal', source_id: 't1', title: null, artist_name: null, album_title: null, cover_path: null }],
  ];
  for (let i = 0; i < attendus.length; i++) {
    const [cle, corps] = attendus[i];
    await chercher(page, 's');
    await h.attendre(page, () => document.querySelectorAll('#search-results .search-item').length === 6);
    await page.click(`#search-results [data-cle="${cle}"]`);
    const plays = await faux.attendreRequetes({ method: 'POST', path: '/api/v1/zones/2/play' }, i + 1);
    assert.deepEqual(plays[i].json, corps, cle);
    assert.deepEqual(Object.keys(plays[i].json), Object.keys(corps));
    assert.equal(plays[i].headers['content-type'], 'application/json');
    assert.equal(await page.inputValue('#search-input'), '');
  }

  // Thumbnails: library covers at 80 px, remote ones through the relay; '?' for an empty title.
  await chercher(page, 's');
  await h.attendre(page, () => document.querySelectorAll('#search-results .search-item').length === 6);
  const images = await page.evaluate(() =>
    [...document.querySelectorAll('#search-results img.vignette')].map((i) => [i.getAttribute('src'), i.className, i.loading])
  );
  assert.deepEqual(images, [
    [faux.url + '/api/v1/library/artwork/satie.jpg?size=80', 'vignette ronde', 'lazy'],
    [
      faux.url + '/api/v1/library/artwork/proxy?url=' + encodeURIComponent('https://img.example/qa.jpg'),
      'vignette',
      'lazy',
    ],
    [
      faux.url + '/api/v1/library/artwork/proxy?url=' + encodeURIComponent('https://img.example/qa.jpg'),
      'vignette',
      'lazy',
    ],
  ]);
  assert.equal(await page.evaluate(() => document.querySelector('[data-cle="tidal:track:t1"] .search-item-title').textContent), '?');

  // A failed play request only reaches the console.
  await faux.script({ method: 'POST', path: '/api/v1/zones/2/play', status: 409, body: 'occupé' });
  await page.click('#search-results [data-cle="local:track:5"]');
  const debut = Date.now();
  while (!page.journalConsole.some((l) => l.includes('play 409 occupé')) && Date.now() - debut < 5000) await h.pause(20);
  assert.ok(page.journalConsole.some((l) => l.includes('play 409 occupé')), page.journalConsole.join('\n'));
});

test('"Voir plus": more rows without a request, then a larger limit for that source', async (t) => {
  await faux.etat({ library: { artists: [], albums: albums(30), tracks: [] }, services: {} });
  const page = await ouvrir(t);
  await chercher(page, 'album');
  const rangees = () =>
    page.evaluate(() => [...document.querySelectorAll('#search-results .search-item')].length);
  await h.attendre(page, () => document.querySelectorAll('#search-results .search-item').length === 6);
  assert.equal(await page.evaluate(() => document.querySelector('.search-category').textContent), 'Albums · 30');
  await page.click('.search-more');
  assert.equal(await rangees(), 12);
  await h.pause(200);
  assert.equal((await faux.requetes({ path: '/api/v1/search', 'q.sources': 'local' })).length, 1);

  // The second needs 18: the source is asked again with the limit 24, its former rows stay meanwhile.
  await faux.script({ method: 'GET', path: '/api/v1/search', query: { sources: 'local', limit: 24 }, delay_ms: 800, pass: true });
  await page.click('.search-more');
  await h.attendre(page, () => document.querySelector('.search-source').textContent === 'Bibliothèque …');
  assert.equal(await rangees(), 12);
  await h.attendre(page, () => document.querySelectorAll('#search-results .search-item').length === 18);
  assert.equal(await page.evaluate(() => document.querySelector('.search-source').textContent), 'Bibliothèque');
  const [r] = await faux.requetes({ path: '/api/v1/search', 'q.sources': 'local', 'q.limit': '24' });
  assert.equal(r.query.q, 'album');

  // Keyboard on "Voir plus" (the last entry): Enter clicks it.
  await page.mouse.move(0, 0);
  for (let i = 0; i < 25; i++) await page.press('#search-input', 'ArrowDown');
  assert.equal(await page.evaluate(() => document.querySelector('.nav.actif').textContent), 'Voir plus');
  await page.press('#search-input', 'Enter');
  await h.attendre(page, () => document.querySelectorAll('#search-results .search-item').length === 24);
});

test('"Voir plus" pressed again while a larger page loads: each answer is judged by its own limit', async (t) => {
  const pistes = Array.from({ length: 30 }, (_, i) => ({ source_id: 't' + i, title: 'Piste ' + (i + 1) }));
  await faux.etat({ library: { artists: [], albums: [], tracks: [] }, services: { qobuz: { albums: [], tracks: pistes } } });
  const page = await ouvrir(t);
  await chercher(page, 'piste');
  const rangees = (n) => h.attendre(page, (k) => document.querySelectorAll('#search-results .search-item').length === k, n);
  const plus = () => page.evaluate(() => document.querySelectorAll('#search-results .search-more').length);
  await rangees(6);
  await page.click('.search-more');
  await rangees(12);

  // 18 wanted: the limit 24 is asked, slowly; meanwhile 24 wanted: the limit 48 is asked, and fails.
  await faux.script({ method: 'GET', path: '/api/v1/search', query: { sources: 'qobuz', limit: 24 }, delay_ms: 3000, pass: true });
  await faux.script({ method: 'GET', path: '/api/v1/search', query: { sources: 'qobuz', limit: 48 }, status: 500, json: {} });
  await page.click('.search-more');
  await faux.attendreRequetes({ path: '/api/v1/search', 'q.sources': 'qobuz', 'q.limit': '24' });
  await page.click('.search-more');
  await faux.attendreRequetes({ path: '/api/v1/search', 'q.sources': 'qobuz', 'q.limit': '48', done: '1' });
  await faux.attendreRequetes({ path: '/api/v1/search', 'q.sources': 'qobuz', 'q.limit': '24', done: '1' });
  // The answer to 24 was full, so more may follow: "Voir plus" is still offered, and asks for 50.
  await rangees(24);
  assert.equal(await plus(), 1);
  await page.click('.search-more');
  await rangees(30);
  assert.equal(await plus(), 0);
  assert.equal((await faux.requetes({ path: '/api/v1/search', 'q.sources': 'qobuz', 'q.limit': '50' })).length, 1);
});

test('results never inject markup; a thumbnail that fails falls back', async (t) => {
  const piege = '<img src="x" onerror="window.__pirate=1"><b>gras</b>';
  await repondre(
    'local',
    local({
      artists: [{ id: 1, name: piege, image_path: 'absent.jpg' }],
      tracks: [{ id: 2, title: piege, artist_name: piege, album_title: '<i>x</i>', cover_path: 'absent.jpg' }],
    })
  );
  await repondre('qobuz', service('qobuz', null));
  await repondre('tidal', service('tidal', null));
  await faux.script({ method: 'GET', path: '/api/v1/library/artwork/absent.jpg', status: 404, body: '' });
  const page = await ouvrir(t);
  await chercher(page, 'p');
  await h.attendre(page, () => document.querySelectorAll('#search-results .search-item').length === 2);
  await h.attendre(page, () => document.querySelectorAll('#search-results img').length === 0);
  const vu = await page.evaluate(() => ({
    titres: [...document.querySelectorAll('.search-item-title')].map((e) => e.textContent),
    sous: document.querySelector('.search-item-artist').textContent,
    balises: document.querySelectorAll('#search-results b, #search-results i').length,
    replis: [...document.querySelectorAll('.vignette-repli')].map((e) => [e.className, e.textContent]),
    pirate: window.__pirate,
  }));
  assert.deepEqual(vu, {
    titres: [piege, piege],
    sous: piege + ' — <i>x</i>',
    balises: 0,
    replis: [
      ['vignette vignette-repli ronde', '<'],
      ['vignette vignette-repli', '♪'],
    ],
    pirate: undefined,
  });
});
