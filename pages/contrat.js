// Rules of the mini player: how the page reads the server's answers and builds its
// requests, the volume law, the keyboard rule and the server list's lines.
// Pure functions only: nothing here touches the document, the network or storage,
// so the same rules run in the page and under node.
(function (racine, fabrique) {
  'use strict';
  var contrat = fabrique();
  if (typeof module === 'object' && module !== null && module.exports) {
    module.exports = contrat;
  } else {
    racine.ZelkContrat = contrat;
  }
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  var SERVEUR_PAR_DEFAUT = 'http://localhost:8888';
  var PAR_CATEGORIE = Object.freeze({ artists: 4, albums: 6, tracks: 6 });
  var CATEGORIES = Object.freeze(['artists', 'albums', 'tracks']);
  var NOMS_DE_CATEGORIE = Object.freeze({ artists: 'Artistes', albums: 'Albums', tracks: 'Titres' });
  var LIMITE_INITIALE = 12;
  var PLAFOND_DE_LIMITE = 50;
  var SERVICES_DE_RECHERCHE = Object.freeze([
    Object.freeze({ cle: 'qobuz', nom: 'Qobuz' }),
    Object.freeze({ cle: 'tidal', nom: 'TIDAL' }),
  ]);

  var TYPES_DE_LECTURE = new Map([
    ['playback.started', 'piste'],
    ['playback.track_changed', 'piste'],
    ['playback.paused', 'pause'],
    ['playback.resumed', 'reprise'],
    ['playback.stopped', 'arret'],
    ['playback.position', 'position'],
    ['playback.seek', 'position'],
    ['playback.volume', 'volume'],
  ]);
  var CIBLES_DE_SAISIE = ['INPUT', 'TEXTAREA', 'SELECT', 'BUTTON'];

  // Same constants as the native law: both sides must give the same gain.
  var PLAGE_PERCEPTIVE_DB = 60;
  var GENOU_PERCEPTIF = 0.1;
  var GAIN_AU_GENOU = Math.pow(10, (-PLAGE_PERCEPTIVE_DB * (1 - GENOU_PERCEPTIF)) / 20);

  var SCHEMA_WEB = /^https?:\/\//i;

  function estObjet(v) {
    return !!v && typeof v === 'object';
  }

  function membre(objet, nom) {
    return estObjet(objet) && Object.prototype.hasOwnProperty.call(objet, nom) ? objet[nom] : undefined;
  }

  function estNombreFini(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function texteOuVide(v) {
    return typeof v === 'string' ? v : '';
  }

  function nombre(v) {
    try {
      return Number(v);
    } catch (e) {
      return NaN;
    }
  }

  function encoder(texte) {
    return encodeURIComponent(texte);
  }

  function base(serveur) {
    return serveur ? String(serveur) : '';
  }

  function normaliserServeur(saisie) {
    if (!saisie) return '';
    var texte = String(saisie).trim().replace(/\/+$/, '');
    if (!texte) return '';
    return SCHEMA_WEB.test(texte) ? texte : 'http://' + texte;
  }

  function dernierSegment(texte) {
    return texte.slice(texte.lastIndexOf('/') + 1);
  }

  function urlDePochette(serveur, chemin) {
    if (!chemin) return null;
    var texte = String(chemin);
    if (SCHEMA_WEB.test(texte)) return texte;
    if (texte.indexOf('/api/') === 0) return base(serveur) + texte;
    var segment = dernierSegment(texte);
    if (!segment) return null;
    return base(serveur) + '/api/v1/library/artwork/' + encoder(segment);
  }

  function urlDeVignette(serveur, chemin, taille) {
    if (taille === undefined) taille = 80;
    if (!chemin) return null;
    var texte = String(chemin);
    var b = base(serveur);
    if (SCHEMA_WEB.test(texte)) {
      if (b && texte.indexOf(b + '/') === 0) return texte;
      return b + '/api/v1/library/artwork/proxy?url=' + encoder(texte);
    }
    if (texte.indexOf('/api/') === 0) {
      var m = /^\/api\/v1\/library\/artwork\/([^/?#]+)$/.exec(texte);
      if (m && m[1] !== 'proxy') return b + texte + '?size=' + String(taille);
      return b + texte;
    }
    var segment = dernierSegment(texte);
    if (!segment) return null;
    return b + '/api/v1/library/artwork/' + encoder(segment) + '?size=' + String(taille);
  }

  function urlAvecSources(serveur, texte, limite, sources) {
    var q = texte === undefined || texte === null ? '' : String(texte);
    return (
      base(serveur) +
      '/api/v1/search?q=' +
      encoder(q) +
      '&limit=' +
      String(limite) +
      '&sources=' +
      encoder(String(sources))
    );
  }

  function urlDeRecherche(serveur, texte, limite) {
    if (limite === undefined) limite = LIMITE_INITIALE;
    return urlAvecSources(serveur, texte, limite, 'local');
  }

  function urlDeRechercheDeService(serveur, texte, service, limite) {
    if (limite === undefined) limite = LIMITE_INITIALE;
    return urlAvecSources(serveur, texte, limite, service);
  }

  function categorie(items, total, aSuite) {
    return { items: items, total: total, aSuite: aSuite };
  }

  function sousTitreDePiste(r) {
    return [texteOuVide(r.artist_name), texteOuVide(r.album_title)]
      .filter(function (t) {
        return t;
      })
      .join(' \u2014 ');
  }

  function liste(v) {
    return Array.isArray(v) ? v : [];
  }

  function resultatsLocaux(reponse) {
    var r = estObjet(reponse) ? reponse : {};
    var bloc = estObjet(membre(r, 'local')) ? r.local : r;
    var totaux = estObjet(membre(bloc, 'totals')) ? bloc.totals : {};
    var suites = estObjet(membre(bloc, 'has_more')) ? bloc.has_more : {};

    function retenus(nom) {
      return liste(membre(bloc, nom)).filter(function (x) {
        return estObjet(x) && Number.isInteger(x.id);
      });
    }
    function lire(nom, items) {
      var total = membre(totaux, nom);
      return categorie(items, Number.isInteger(total) && total >= 0 ? total : null, !!membre(suites, nom));
    }

    return {
      artists: lire(
        'artists',
        retenus('artists').map(function (x) {
          return { source: 'local', type: 'artist', id: x.id, title: texteOuVide(x.name), subtitle: '', cover: x.image_path || null };
        })
      ),
      albums: lire(
        'albums',
        retenus('albums').map(function (x) {
          return {
            source: 'local',
            type: 'album',
            id: x.id,
            title: texteOuVide(x.title),
            subtitle: texteOuVide(x.artist_name),
            cover: x.cover_path || null,
          };
        })
      ),
      tracks: lire(
        'tracks',
        retenus('tracks').map(function (x) {
          return {
            source: 'local',
            type: 'track',
            id: x.id,
            title: texteOuVide(x.title),
            subtitle: sousTitreDePiste(x),
            cover: x.cover_path || null,
          };
        })
      ),
    };
  }

  function idDeService(x) {
    if (!estObjet(x)) return null;
    var id = x.source_id;
    if (typeof id !== 'string' && !estNombreFini(id)) return null;
    var texte = String(id);
    return texte ? texte : null;
  }

  function valeurOuNull(v) {
    return v === undefined || v === null ? null : v;
  }

  function resultatsDeService(reponse, service, limite) {
    if (limite === undefined) limite = LIMITE_INITIALE;
    var services = membre(reponse, 'services');
    if (!estObjet(services)) return null;
    var bloc = membre(services, service);
    if (!estObjet(bloc)) return null;

    var pistesRecues = liste(membre(bloc, 'tracks'));
    var albumsRecus = liste(membre(bloc, 'albums'));

    var pistes = [];
    pistesRecues.forEach(function (x) {
      var id = idDeService(x);
      if (id === null || x.disponible === false) return;
      var entree = {
        source: service,
        type: 'track',
        id: id,
        title: texteOuVide(x.title),
        subtitle: sousTitreDePiste(x),
        cover: x.cover_path || null,
        artist_name: valeurOuNull(x.artist_name),
        album_title: valeurOuNull(x.album_title),
      };
      if (estNombreFini(x.duration_ms)) entree.duration_ms = x.duration_ms;
      pistes.push(entree);
    });

    var albums = [];
    albumsRecus.forEach(function (x) {
      var id = idDeService(x);
      if (id === null) return;
      albums.push({
        source: service,
        type: 'album',
        id: id,
        title: texteOuVide(x.title),
        subtitle: texteOuVide(x.artist_name),
        cover: x.cover_path || null,
      });
    });

    return {
      artists: categorie([], 0, false),
      albums: categorie(albums, null, albumsRecus.length >= limite),
      tracks: categorie(pistes, null, pistesRecues.length >= limite),
    };
  }

  function nombreDEntrees(cat) {
    return estObjet(cat) && Array.isArray(cat.items) ? cat.items.length : 0;
  }

  function voirPlus(cat, visibles, pas, limiteActuelle) {
    var recus = nombreDEntrees(cat);
    var voulus = visibles + pas;
    var limite = null;
    if (voulus > recus && estObjet(cat) && cat.aSuite === true && limiteActuelle < PLAFOND_DE_LIMITE) {
      limite = Math.min(PLAFOND_DE_LIMITE, Math.max(voulus, 2 * limiteActuelle));
    }
    return { visibles: voulus, limite: limite };
  }

  function aEncore(cat, visibles, limiteActuelle) {
    if (!estObjet(cat) || !Array.isArray(cat.items)) return false;
    if (cat.items.length > visibles) return true;
    return cat.aSuite === true && limiteActuelle < PLAFOND_DE_LIMITE;
  }

  function corpsDeLecture(item) {
    var source = item.source;
    if (!source || source === 'local') {
      if (item.type === 'album') return { album_id: item.id };
      if (item.type === 'artist') return { artist_id: item.id };
      return { track_id: item.id };
    }
    if (item.type === 'album') return { source: source, streaming_album_id: String(item.id) };
    var corps = {
      source: source,
      source_id: String(item.id),
      title: item.title ? item.title : null,
      artist_name: valeurOuNull(item.artist_name),
      album_title: valeurOuNull(item.album_title),
      cover_path: item.cover ? item.cover : null,
    };
    if (estNombreFini(item.duration_ms)) corps.duration_ms = item.duration_ms;
    return corps;
  }

  function listeDeZones(reponse) {
    if (Array.isArray(reponse)) return reponse;
    var zones = membre(reponse, 'zones');
    return Array.isArray(zones) ? zones : [];
  }

  function lireEvenement(message, zoneId) {
    if (!estObjet(message)) return null;
    var type = message.type;
    if (typeof type !== 'string' || !TYPES_DE_LECTURE.has(type)) return null;
    var genre = TYPES_DE_LECTURE.get(type);
    var data = estObjet(message.data) ? message.data : {};
    // A message that names no zone is never applied, not even while no zone is known.
    if (data.zone_id === undefined || data.zone_id === null || data.zone_id !== zoneId) return null;
    if (genre === 'volume' && typeof data.volume !== 'number') return null;
    return { genre: genre, data: data };
  }

  function actionDuClavier(e, balise) {
    if (!e || e.defaultPrevented) return null;
    var nom = balise ? String(balise).toUpperCase() : '';
    if (CIBLES_DE_SAISIE.indexOf(nom) !== -1) return null;
    if (e.metaKey || e.ctrlKey || e.altKey || e.shiftKey) return null;
    if (e.code === 'Space' || e.key === ' ') return 'lecture-pause';
    return null;
  }

  function ligneDeServeur(s) {
    var url = estObjet(s) && s.url ? String(s.url) : '';
    var adresse = url.replace(SCHEMA_WEB, '');
    var nom = estObjet(s) && s.nom ? String(s.nom).trim() : '';
    if (!nom) nom = adresse;
    var parties = [adresse];
    if (estObjet(s) && s.version) parties.push('v' + String(s.version));
    return {
      nom: nom,
      detail: parties
        .filter(function (p) {
          return p;
        })
        .join(' \u00b7 '),
    };
  }

  function estServeurActuel(s, actuel) {
    if (!s) return false;
    return normaliserServeur(s.url) === normaliserServeur(actuel);
  }

  // --- Volume law --------------------------------------------------------

  function gainPerceptif(position) {
    if (!(position > 0)) return 0;
    if (position >= 1) return 1;
    if (position < GENOU_PERCEPTIF) return (GAIN_AU_GENOU * position) / GENOU_PERCEPTIF;
    return Math.pow(10, (-PLAGE_PERCEPTIVE_DB * (1 - position)) / 20);
  }

  function positionPerceptive(gain) {
    if (!(gain > 0)) return 0;
    if (gain >= 1) return 1;
    if (gain < GAIN_AU_GENOU) return Math.min((gain / GAIN_AU_GENOU) * GENOU_PERCEPTIF, GENOU_PERCEPTIF);
    var p = 1 + (20 * Math.log10(gain)) / PLAGE_PERCEPTIVE_DB;
    return Math.min(Math.max(p, GENOU_PERCEPTIF), 1);
  }

  function gainDuCurseur(points, courbe) {
    var n = nombre(points);
    if (!isFinite(n)) n = 0;
    var position = Math.min(Math.max(n, 0), 100) / 100;
    return courbe === 'db60' ? gainPerceptif(position) : position;
  }

  function positionDuCurseur(volume, courbe) {
    var g = nombre(volume);
    if (!isFinite(g) || g < 0) g = 0;
    // Servers that predate the gain convention published 0..100.
    if (g > 1) g = g / 100;
    var position = courbe === 'db60' ? positionPerceptive(g) : Math.min(g, 1);
    var points = Math.floor(position * 100 + 1e-9);
    // Round down so that sending back what was read never raises the sound.
    while (points > 0 && gainDuCurseur(points, courbe) > g + 1e-12) points -= 1;
    return Math.min(Math.max(points, 0), 100);
  }

  function corpsDeVolume(points, courbe) {
    return { volume: gainDuCurseur(points, courbe) };
  }

  return {
    SERVEUR_PAR_DEFAUT: SERVEUR_PAR_DEFAUT,
    actionDuClavier: actionDuClavier,
    ligneDeServeur: ligneDeServeur,
    estServeurActuel: estServeurActuel,
    normaliserServeur: normaliserServeur,
    urlDePochette: urlDePochette,
    PAR_CATEGORIE: PAR_CATEGORIE,
    CATEGORIES: CATEGORIES,
    NOMS_DE_CATEGORIE: NOMS_DE_CATEGORIE,
    LIMITE_INITIALE: LIMITE_INITIALE,
    PLAFOND_DE_LIMITE: PLAFOND_DE_LIMITE,
    SERVICES_DE_RECHERCHE: SERVICES_DE_RECHERCHE,
    urlDeRecherche: urlDeRecherche,
    urlDeRechercheDeService: urlDeRechercheDeService,
    resultatsLocaux: resultatsLocaux,
    resultatsDeService: resultatsDeService,
    voirPlus: voirPlus,
    aEncore: aEncore,
    corpsDeLecture: corpsDeLecture,
    urlDeVignette: urlDeVignette,
    listeDeZones: listeDeZones,
    gainPerceptif: gainPerceptif,
    positionPerceptive: positionPerceptive,
    positionDuCurseur: positionDuCurseur,
    gainDuCurseur: gainDuCurseur,
    corpsDeVolume: corpsDeVolume,
    lireEvenement: lireEvenement,
  };
});
