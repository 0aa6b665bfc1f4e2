// Rules module of the page, run under node as a module.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const FICHIER = path.join(__dirname, '..', '..', 'pages', 'contrat.js');
const C = require(FICHIER);

const S = 'http://srv:8888';
const GENOU = 0.001995262314968879;

test('exports: the 27 members in order, and the global when there is no module', () => {
  assert.deepEqual(Object.keys(C), [
    'SERVEUR_PAR_DEFAUT',
    'actionDuClavier',
    'ligneDeServeur',
    'estServeurActuel',
    'normaliserServeur',
    'urlDePochette',
    'PAR_CATEGORIE',
    'CATEGORIES',
    'NOMS_DE_CATEGORIE',
    'LIMITE_INITIALE',
    'PLAFOND_DE_LIMITE',
    'SERVICES_DE_RECHERCHE',
    'urlDeRecherche',
    'urlDeRechercheDeService',
    'resultatsLocaux',
    'resultatsDeService',
    'voirPlus',
    'aEncore',
    'corpsDeLecture',
    'urlDeVignette',
    'listeDeZones',
    'gainPerceptif',
    'positionPerceptive',
    'positionDuCurseur',
    'gainDuCurseur',
    'corpsDeVolume',
    'lireEvenement',
  ]);
  assert.equal(C.SERVEUR_PAR_DEFAUT, 'http://localhost:8888');
  assert.deepEqual({ ...C.PAR_CATEGORIE }, { artists: 4, albums: 6, tracks: 6 });
  assert.deepEqual([...C.CATEGORIES], ['artists', 'albums', 'tracks']);
  assert.deepEqual({ ...C.NOMS_DE_CATEGORIE }, { artists: 'Artistes', albums: 'Albums', tracks: 'Titres' });
  assert.equal(C.LIMITE_INITIALE, 12);
  assert.equal(C.PLAFOND_DE_LIMITE, 50);
  assert.deepEqual(
    C.SERVICES_DE_RECHERCHE.map((s) => [s.cle, s.nom]),
    [
      ['qobuz', 'Qobuz'],
      ['tidal', 'TIDAL'],
    ]
  );

  // As a classic script (the page): no module object, so the global is set.
  const bac = {};
  bac.globalThis = bac;
  vm.runInNewContext(fs.readFileSync(FICHIER, 'utf8'), bac);
  assert.equal(typeof bac.ZelkContrat, 'object');
  assert.equal(Object.keys(bac.ZelkContrat).length, 27);
  assert.equal(bac.ZelkContrat.normaliserServeur('a:1'), 'http://a:1');
});

test('normaliserServeur', () => {
  const cas = [
    ['  192.168.1.20:8888/  ', 'http://192.168.1.20:8888'],
    ['HTTPS://host//', 'HTTPS://host'],
    ['https://h:1', 'https://h:1'],
    [null, ''],
    [undefined, ''],
    [0, ''],
    ['   ', ''],
    ['///', ''],
    ['ftp://x', 'http://ftp://x'],
    [1234, 'http://1234'],
    ['localhost:8888/api', 'http://localhost:8888/api'],
  ];
  for (const [entree, attendu] of cas) assert.equal(C.normaliserServeur(entree), attendu, String(entree));
});

test('urlDePochette', () => {
  const cas = [
    ['covers/', null],
    ['covers/ab cd.jpg', S + '/api/v1/library/artwork/ab%20cd.jpg'],
    ['https://cdn.example/x.jpg', 'https://cdn.example/x.jpg'],
    ['HTTP://cdn.example/x.jpg', 'HTTP://cdn.example/x.jpg'],
    ['/api/v1/library/artwork/abc', S + '/api/v1/library/artwork/abc'],
    ['abcdef0123', S + '/api/v1/library/artwork/abcdef0123'],
    ["a/b/é#?&'.jpg", S + "/api/v1/library/artwork/%C3%A9%23%3F%26'.jpg"],
    ['', null],
    [null, null],
    [0, null],
  ];
  for (const [chemin, attendu] of cas) assert.equal(C.urlDePochette(S, chemin), attendu, String(chemin));
  assert.throws(() => C.urlDePochette(S, 'x\ud800.jpg'), URIError);
});

test('urlDeVignette', () => {
  const cas = [
    [S, S + '/x.jpg', S + '/x.jpg'],
    [S, 'https://img.example/a b.jpg', S + '/api/v1/library/artwork/proxy?url=https%3A%2F%2Fimg.example%2Fa%20b.jpg'],
    [S, 'http://srv:88889/x.jpg', S + '/api/v1/library/artwork/proxy?url=http%3A%2F%2Fsrv%3A88889%2Fx.jpg'],
    [S, '/api/v1/library/artwork/abc', S + '/api/v1/library/artwork/abc?size=80'],
    [S, '/api/v1/library/artwork/proxy', S + '/api/v1/library/artwork/proxy'],
    [S, '/api/v1/library/artwork/abc?size=300', S + '/api/v1/library/artwork/abc?size=300'],
    [S, '/api/v1/library/artwork/a/b', S + '/api/v1/library/artwork/a/b'],
    [S, '/api/v1/other', S + '/api/v1/other'],
    [S, 'cover.jpg', S + '/api/v1/library/artwork/cover.jpg?size=80'],
    [S, 'dir/', null],
    [S, null, null],
    ['', 'https://img.example/x.jpg', '/api/v1/library/artwork/proxy?url=https%3A%2F%2Fimg.example%2Fx.jpg'],
  ];
  for (const [serveur, chemin, attendu] of cas) assert.equal(C.urlDeVignette(serveur, chemin), attendu, String(chemin));
  assert.equal(C.urlDeVignette(S, 'c.jpg', 160), S + '/api/v1/library/artwork/c.jpg?size=160');
});

test('search addresses', () => {
  assert.equal(C.urlDeRecherche(S, 'a&b é'), S + '/api/v1/search?q=a%26b%20%C3%A9&limit=12&sources=local');
  assert.equal(C.urlDeRecherche(S, 'x', 24), S + '/api/v1/search?q=x&limit=24&sources=local');
  assert.equal(C.urlDeRechercheDeService(S, 'x', 'qobuz'), S + '/api/v1/search?q=x&limit=12&sources=qobuz');
  assert.equal(C.urlDeRechercheDeService(S, 'x', 'tidal', 50), S + '/api/v1/search?q=x&limit=50&sources=tidal');
  assert.throws(() => C.urlDeRecherche(S, '\udc00'), URIError);
});

test('resultatsLocaux', () => {
  const r = C.resultatsLocaux({
    local: {
      artists: [{ id: 1, name: 'Satie', image_path: 'satie.jpg' }, { id: '2', name: 'texte' }, null, { id: 3.5 }],
      albums: [{ id: 7.0, title: 'Gnossiennes', artist_name: 'Satie', cover_path: '' }],
      tracks: [
        { id: 5, title: 'T', artist_name: 'A', album_title: 'B', cover_path: 'c.jpg' },
        { id: 6, title: 42, artist_name: '', album_title: 'B' },
      ],
      totals: { artists: 37, albums: -1, tracks: 2.5 },
      has_more: { artists: true, tracks: false },
    },
  });
  assert.deepEqual(r.artists, {
    items: [{ source: 'local', type: 'artist', id: 1, title: 'Satie', subtitle: '', cover: 'satie.jpg' }],
    total: 37,
    aSuite: true,
  });
  assert.deepEqual(r.albums, {
    items: [{ source: 'local', type: 'album', id: 7, title: 'Gnossiennes', subtitle: 'Satie', cover: null }],
    total: null,
    aSuite: false,
  });
  assert.deepEqual(r.tracks.items, [
    { source: 'local', type: 'track', id: 5, title: 'T', subtitle: 'A \u2014 B', cover: 'c.jpg' },
    { source: 'local', type: 'track', id: 6, title: '', subtitle: 'B', cover: null },
  ]);
  assert.equal(r.tracks.total, null);

  // An answer without "local" is read at its root; "has_more" with an empty list.
  const racine = C.resultatsLocaux({ albums: [], has_more: { albums: true }, totals: { albums: 0 } });
  assert.deepEqual(racine.albums, { items: [], total: 0, aSuite: true });

  const vide = { items: [], total: null, aSuite: false };
  for (const forme of [null, 'texte', 42, [], { local: 'x', artists: 'pas une liste' }]) {
    assert.deepEqual(C.resultatsLocaux(forme), { artists: vide, albums: vide, tracks: vide }, JSON.stringify(forme));
  }
});

test('resultatsDeService', () => {
  for (const forme of [null, {}, { services: [] }, { services: { tidal: {} } }, { services: { qobuz: 'x' } }]) {
    assert.equal(C.resultatsDeService(forme, 'qobuz'), null, JSON.stringify(forme));
  }
  const pistes = [];
  for (let i = 0; i < 12; i++) pistes.push({ source_id: 't' + i, title: 'P' + i, disponible: i < 2 ? false : true });
  pistes[2].disponible = null;
  pistes[3] = { source_id: 0, title: 'zéro', artist_name: 'A', album_title: null, duration_ms: 1000, cover_path: 'https://i/x' };
  pistes[4] = { source_id: '', title: 'vide' };
  pistes[5] = { source_id: Infinity, title: 'infini' };
  pistes[6] = { source_id: 9, title: 'neuf', duration_ms: '1000' };
  const r = C.resultatsDeService(
    {
      services: {
        qobuz: {
          tracks: pistes,
          albums: [{ source_id: 'a1', title: 'Alb', artist_name: 'Art', cover_path: 'https://i/a' }, { title: 'sans id' }],
          artists: [{ source_id: 'x', name: 'jamais' }],
        },
      },
    },
    'qobuz',
    12
  );
  // 12 sent, 2 unavailable and 2 without a usable id: 8 entries, and the list was full.
  assert.equal(r.tracks.items.length, 8);
  assert.equal(r.tracks.aSuite, true);
  assert.equal(r.tracks.total, null);
  assert.deepEqual(r.tracks.items[0], {
    source: 'qobuz',
    type: 'track',
    id: 't2',
    title: 'P2',
    subtitle: '',
    cover: null,
    artist_name: null,
    album_title: null,
  });
  assert.deepEqual(r.tracks.items[1], {
    source: 'qobuz',
    type: 'track',
    id: '0',
    title: 'zéro',
    subtitle: 'A',
    cover: 'https://i/x',
    artist_name: 'A',
    album_title: null,
    duration_ms: 1000,
  });
  assert.equal('duration_ms' in r.tracks.items[2], false);
  assert.equal(r.tracks.items[2].id, '9');
  assert.deepEqual(r.albums, {
    items: [{ source: 'qobuz', type: 'album', id: 'a1', title: 'Alb', subtitle: 'Art', cover: 'https://i/a' }],
    total: null,
    aSuite: false,
  });
  assert.deepEqual(r.artists, { items: [], total: 0, aSuite: false });

  // 12 tracks for a limit of 12, two unavailable: 10 entries, more may follow.
  const dix = Array.from({ length: 12 }, (_, i) => ({ source_id: String(i), disponible: i >= 2 }));
  const r2 = C.resultatsDeService({ services: { tidal: { tracks: dix } } }, 'tidal');
  assert.equal(r2.tracks.items.length, 10);
  assert.equal(r2.tracks.aSuite, true);
  assert.equal(C.resultatsDeService({ services: { tidal: { tracks: dix } } }, 'tidal', 24).tracks.aSuite, false);
});

test('voirPlus and aEncore', () => {
  const douze = { items: new Array(12).fill({}), total: null, aSuite: true };
  const cas = [
    [douze, 6, 6, 12, { visibles: 12, limite: null }],
    [douze, 12, 6, 12, { visibles: 18, limite: 24 }],
    [douze, 12, 6, 50, { visibles: 18, limite: null }],
    [{ items: new Array(48).fill({}), aSuite: true }, 48, 6, 48, { visibles: 54, limite: 50 }],
    [{ items: new Array(12).fill({}), aSuite: false }, 12, 6, 12, { visibles: 18, limite: null }],
    [null, 4, 4, 12, { visibles: 8, limite: null }],
    [{ items: [], aSuite: true }, 0, 4, 12, { visibles: 4, limite: 24 }],
  ];
  for (const [cat, vis, pas, lim, attendu] of cas) assert.deepEqual(C.voirPlus(cat, vis, pas, lim), attendu);

  assert.equal(C.aEncore(douze, 6, 12), true);
  assert.equal(C.aEncore(douze, 12, 12), true);
  assert.equal(C.aEncore(douze, 12, 50), false);
  assert.equal(C.aEncore(douze, 6, 50), true);
  assert.equal(C.aEncore({ items: new Array(3).fill({}), aSuite: false }, 6, 12), false);
  assert.equal(C.aEncore(null, 0, 12), false);
  assert.equal(C.aEncore({ aSuite: true }, 0, 12), false);
});

test('corpsDeLecture', () => {
  const cas = [
    [{ source: 'local', type: 'track', id: 5 }, { track_id: 5 }],
    [{ source: 'local', type: 'album', id: 42 }, { album_id: 42 }],
    [{ source: 'local', type: 'artist', id: 3 }, { artist_id: 3 }],
    [{ type: 'album', id: 8 }, { album_id: 8 }],
    [{ source: 'qobuz', type: 'album', id: 'a1', title: 'x', cover: 'c' }, { source: 'qobuz', streaming_album_id: 'a1' }],
    [
      { source: 'tidal', type: 'track', id: 't9', title: '', subtitle: '', cover: null, artist_name: null, album_title: 'B' },
      { source: 'tidal', source_id: 't9', title: null, artist_name: null, album_title: 'B', cover_path: null },
    ],
    [
      { source: 'qobuz', type: 'track', id: '7', title: 'T', cover: 'https://i/c', artist_name: 'A', album_title: null, duration_ms: 1000 },
      { source: 'qobuz', source_id: '7', title: 'T', artist_name: 'A', album_title: null, cover_path: 'https://i/c', duration_ms: 1000 },
    ],
  ];
  for (const [item, attendu] of cas) {
    const corps = C.corpsDeLecture(item);
    assert.deepEqual(corps, attendu);
    assert.deepEqual(Object.keys(corps), Object.keys(attendu), 'member order');
  }
});

test('listeDeZones', () => {
  const zones = [{ id: 1 }];
  assert.equal(C.listeDeZones(zones), zones);
  assert.equal(C.listeDeZones({ zones }), zones);
  for (const forme of [null, 'x', {}, { zones: {} }, { zones: 'a' }]) assert.deepEqual(C.listeDeZones(forme), []);
});

test('lireEvenement', () => {
  const cas = [
    [{ type: 'playback.started', data: { zone_id: 3, title: 'T' } }, 'piste'],
    [{ type: 'playback.track_changed', data: { zone_id: 3 } }, 'piste'],
    [{ type: 'playback.paused', data: { zone_id: 3 } }, 'pause'],
    [{ type: 'playback.resumed', data: { zone_id: 3 } }, 'reprise'],
    [{ type: 'playback.stopped', data: { zone_id: 3 } }, 'arret'],
    [{ type: 'playback.position', data: { zone_id: 3, position_ms: 1 } }, 'position'],
    [{ type: 'playback.seek', data: { zone_id: 3, position_ms: 1 } }, 'position'],
    [{ type: 'playback.volume', data: { zone_id: 3, volume: 0.5 } }, 'volume'],
    [{ type: 'playback.volume', data: { zone_id: 3, volume: '0.5' } }, null],
    [{ type: 'playback.volume', data: { zone_id: 3 } }, null],
    [{ type: 'zone.volume_externe', data: { zone_id: 3, volume: 0.5 } }, null],
    [{ type: 'playback.volume.extra', data: { zone_id: 3, volume: 0.5 } }, null],
    [{ type: 'PLAYBACK.PAUSED', data: { zone_id: 3 } }, null],
    [{ type: 'constructor', data: { zone_id: 3 } }, null],
    [{ type: ['playback.paused'], data: { zone_id: 3 } }, null],
    [{ type: 'playback.paused', data: { zone_id: '3' } }, null],
    [{ type: 'playback.paused', data: { zone_id: 4 } }, null],
    [{ type: 'playback.paused', data: {} }, null],
    [{ type: 'playback.paused', data: 'x' }, null],
    [{ type: 'playback.paused' }, null],
    [null, null],
    ['playback.paused', null],
  ];
  for (const [message, genre] of cas) {
    const r = C.lireEvenement(message, 3);
    assert.equal(r ? r.genre : null, genre, JSON.stringify(message));
    if (r) assert.equal(r.data, message.data);
  }
  // A message that names no zone is ignored even while the shown zone is unknown.
  for (const [data, zoneId] of [
    [{}, undefined],
    [{ zone_id: null }, null],
    [{ zone_id: undefined }, undefined],
  ]) {
    assert.equal(C.lireEvenement({ type: 'playback.paused', data }, zoneId), null, JSON.stringify([data, zoneId]));
  }
});

test('actionDuClavier', () => {
  const espace = { code: 'Space', key: ' ' };
  const cas = [
    [espace, 'BODY', 'lecture-pause'],
    [{ key: ' ' }, 'DIV', 'lecture-pause'],
    [{ code: 'Space' }, null, 'lecture-pause'],
    [espace, 'BUTTON', null],
    [espace, 'input', null],
    [espace, 'TEXTAREA', null],
    [espace, 'SELECT', null],
    [{ ...espace, shiftKey: true }, 'BODY', null],
    [{ ...espace, ctrlKey: true }, 'BODY', null],
    [{ ...espace, altKey: true }, 'BODY', null],
    [{ ...espace, metaKey: true }, 'BODY', null],
    [{ ...espace, defaultPrevented: true }, 'BODY', null],
    [{ code: 'KeyK', key: 'k' }, 'BODY', null],
    [null, 'BODY', null],
  ];
  for (const [e, balise, attendu] of cas) assert.equal(C.actionDuClavier(e, balise), attendu, JSON.stringify([e, balise]));
});

test('ligneDeServeur and estServeurActuel', () => {
  const cas = [
    [{ nom: 'Salon', url: 'http://192.168.1.9:8888', version: '2.4.1' }, { nom: 'Salon', detail: '192.168.1.9:8888 · v2.4.1' }],
    [{ nom: '   ', url: 'HTTPS://a:1' }, { nom: 'a:1', detail: 'a:1' }],
    [{ nom: 'X', url: '', version: '1.0' }, { nom: 'X', detail: 'v1.0' }],
    [{ nom: ' Y ', url: 'http://http://b', version: null }, { nom: 'Y', detail: 'http://b' }],
    [null, { nom: '', detail: '' }],
  ];
  for (const [s, attendu] of cas) assert.deepEqual(C.ligneDeServeur(s), attendu);

  assert.equal(C.estServeurActuel({ url: 'http://a:8888/' }, 'a:8888'), true);
  assert.equal(C.estServeurActuel({ url: 'HTTP://A:8888' }, 'http://a:8888'), false);
  assert.equal(C.estServeurActuel(null, 'http://a:8888'), false);
  assert.equal(C.estServeurActuel({ url: 'http://b:8888' }, 'http://a:8888'), false);
});

test('volume law: the stated values', () => {
  const gains = [
    [0, 0],
    [1, 0.00019952623149688788],
    [5, 0.0009976311574844395],
    [10, GENOU],
    [50, 0.03162277660168379],
    [94, 0.6606934480075958],
    [100, 1],
    [150, 1],
    [-5, 0],
    ['x', 0],
    [NaN, 0],
    [Infinity, 0],
    [null, 0],
  ];
  for (const [points, gain] of gains) assert.equal(C.gainDuCurseur(points, 'db60'), gain, String(points));
  assert.equal(C.gainDuCurseur(37, 'linear'), 0.37);
  assert.equal(C.gainDuCurseur(37, 'autre'), 0.37);

  const lineaire = [
    [0.29, 29],
    [0.5, 50],
    [0.0316, 3],
    [1, 100],
    [1.5, 1],
    [150, 100],
    [-0.2, 0],
    ['0.5', 50],
    [NaN, 0],
    [null, 0],
  ];
  for (const [g, points] of lineaire) assert.equal(C.positionDuCurseur(g, 'linear'), points, String(g));
  const db60 = [
    [0.5, 89],
    [0.75, 95],
    [75, 95],
    [0.1, 66],
    [0.01, 33],
    [GENOU, 10],
    [0.001, 5],
    [0.0001, 0],
    [1.5, 39],
  ];
  for (const [g, points] of db60) assert.equal(C.positionDuCurseur(g, 'db60'), points, String(g));

  assert.deepEqual(C.corpsDeVolume(50, 'linear'), { volume: 0.5 });
  assert.deepEqual(C.corpsDeVolume(90, 'db60'), { volume: 0.5011872336272724 });
  assert.equal(C.gainPerceptif(0.05), (GENOU * 0.05) / 0.1);
  assert.equal(C.gainPerceptif(NaN), 0);
  assert.equal(C.positionPerceptive(NaN), 0);
  assert.equal(C.positionPerceptive(GENOU / 2), 0.05);
  assert.equal(C.positionPerceptive(2), 1);
});

test('volume law: every points value comes back on both curves', () => {
  for (const courbe of ['db60', 'linear']) {
    for (let n = 0; n <= 100; n++) {
      const gain = C.gainDuCurseur(n, courbe);
      assert.ok(gain >= 0 && gain <= 1);
      assert.equal(C.positionDuCurseur(gain, courbe), n, `${courbe} ${n}`);
      if (n > 0) assert.ok(gain > C.gainDuCurseur(n - 1, courbe), 'the law rises');
    }
  }
});

// Distance in units in the last place between two doubles of the same sign.
function ecartUlp(a, b) {
  const vue = new DataView(new ArrayBuffer(16));
  vue.setFloat64(0, a);
  vue.setFloat64(8, b);
  return Math.abs(Number(vue.getBigInt64(0) - vue.getBigInt64(8)));
}

test('volume law: the cases shared with the native side', (t) => {
  const fichier = path.join(__dirname, '..', 'vectors', 'volume.json');
  if (!fs.existsSync(fichier)) {
    t.skip('no shared volume cases');
    return;
  }
  const v = JSON.parse(fs.readFileSync(fichier, 'utf8'));
  assert.equal(C.gainDuCurseur(10, 'db60'), v.gain_genou);
  for (const c of v.volume_vers_points) {
    assert.equal(C.positionDuCurseur(c.volume, c.courbe), c.points, JSON.stringify(c));
  }
  for (const c of [...v.points_vers_gain, ...v.aller_retour]) {
    // The native side's power of ten may differ from the page's in the last bit;
    // the points read back are the same either way.
    assert.ok(ecartUlp(C.gainDuCurseur(c.points, c.courbe), c.gain) <= 1, JSON.stringify(c));
    if (c.points >= 0 && c.points <= 100) {
      assert.equal(C.positionDuCurseur(c.gain, c.courbe), c.points, JSON.stringify(c));
    }
  }
  assert.equal(v.aller_retour.length, 202);
});

test('the rules never fail on odd shapes', () => {
  const formes = [undefined, null, 0, 1, '', 'x', [], {}, [1, 2], { a: 1 }, true, NaN, Symbol('s')];
  for (const f of formes) {
    C.normaliserServeur(typeof f === 'symbol' ? null : f);
    C.resultatsLocaux(f);
    C.resultatsDeService(f, 'qobuz');
    C.listeDeZones(f);
    C.lireEvenement(f, 1);
    C.actionDuClavier(f, f === null ? null : 'BODY');
    C.ligneDeServeur(f);
    C.estServeurActuel(f, 'http://a');
    C.voirPlus(f, 0, 4, 12);
    C.aEncore(f, 0, 12);
    C.gainDuCurseur(f, 'db60');
    C.positionDuCurseur(f, 'db60');
  }
});
