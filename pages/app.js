// Mini player page: playback view with live updates, search, and server settings.
// Talks to the server directly (fetch, WebSocket) and to the program only through
// window.zelkHote; without it the page runs on as a plain web page.
(function () {
  'use strict';

  var C = window.ZelkContrat;

  var INTERPOLATION_MS = 200;
  var RAFRAICHISSEMENT_MS = 10000;
  var MAINTIEN_VOLUME_MS = 3000;
  var BACKOFF_INITIAL_MS = 1000;
  var BACKOFF_MAX_MS = 30000;
  var DELAI_DE_FRAPPE_MS = 250;
  var CLE_STOCKAGE = 'zelk-server';
  var TITRE_EN_REPRISE = 'Recovering...';

  var SOURCES_DE_RECHERCHE = [{ cle: 'local', nom: 'Bibliothèque' }].concat(
    C.SERVICES_DE_RECHERCHE.map(function (s) {
      return { cle: s.cle, nom: s.nom };
    })
  );

  function $(id) {
    return document.getElementById(id);
  }

  var el = {
    app: $('app'),
    zoneSelect: $('zone-select'),
    btnExpand: $('btn-expand'),
    btnClose: $('btn-close'),
    coverArt: $('cover-art'),
    trackTitle: $('track-title'),
    trackArtist: $('track-artist'),
    progressBar: $('progress-bar'),
    timeCurrent: $('time-current'),
    timeTotal: $('time-total'),
    btnPrev: $('btn-prev'),
    btnPlay: $('btn-play'),
    btnNext: $('btn-next'),
    iconPlay: $('icon-play'),
    iconPause: $('icon-pause'),
    volumeSlider: $('volume-slider'),
    volumeValue: $('volume-value'),
    searchInput: $('search-input'),
    searchResults: $('search-results'),
    serverStatus: $('server-status'),
    serverLabel: $('server-label'),
    btnSettings: $('btn-settings'),
    settingsPanel: $('settings-panel'),
    btnRechercherServeurs: $('btn-rechercher-serveurs'),
    listeServeurs: $('liste-serveurs'),
    serverUrl: $('server-url'),
    btnConnect: $('btn-connect'),
    optionDemarrage: $('option-demarrage'),
    demarrerServeur: $('demarrer-serveur'),
    btnSettingsBack: $('btn-settings-back'),
  };

  var mainEls = [
    'cover-container',
    'track-info',
    'progress-container',
    'controls',
    'volume-container',
    'search-container',
  ].map($);

  function noop() {}

  // --- Storage (may be refused for the page's scheme: then we run without it) ---

  function lireStockage() {
    try {
      return window.localStorage.getItem(CLE_STOCKAGE);
    } catch (e) {
      return null;
    }
  }

  function ecrireStockage(valeur) {
    try {
      window.localStorage.setItem(CLE_STOCKAGE, valeur);
    } catch (e) {
      console.error('stockage:', e);
    }
  }

  // --- State ---------------------------------------------------------------

  var SERVER = C.normaliserServeur(lireStockage()) || C.SERVEUR_PAR_DEFAUT;
  var state = { playing: false, zone_id: 0, duration_ms: 0, position_ms: 0 };
  var courbes = new Map();
  var volumeLocalUntil = 0;
  var ws = null;
  var wsBackoff = BACKOFF_INITIAL_MS;

  var searchTimeout = null;
  var recherche = null;
  var rechercheServeurs = null;

  function courbe() {
    return courbes.get(state.zone_id) || 'linear';
  }

  // --- Host calls ------------------------------------------------------------

  // Looked up at every call: outside the host a call yields no answer and no error.
  function invoke(commande, args) {
    var hote = window.zelkHote;
    if (!hote || typeof hote.invoke !== 'function') return Promise.resolve(undefined);
    try {
      return Promise.resolve(hote.invoke(commande, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function ecouter(evenement, gestionnaire) {
    var hote = window.zelkHote;
    if (!hote || typeof hote.listen !== 'function') return;
    try {
      var r = hote.listen(evenement, gestionnaire);
      if (r && typeof r.catch === 'function') r.catch(noop);
    } catch (e) {
      console.error('listen:', e);
    }
  }

  function masquerFenetre() {
    var hote = window.zelkHote;
    if (!hote || typeof hote.hideWindow !== 'function') return;
    try {
      var r = hote.hideWindow();
      if (r && typeof r.catch === 'function') r.catch(noop);
    } catch (e) {
      /* nothing to do: the window stays */
    }
  }

  // --- Server requests ---------------------------------------------------------

  function apiGet(chemin) {
    return fetch(SERVER + chemin).then(function (rep) {
      if (!rep.ok) {
        var err = new Error('HTTP ' + rep.status);
        err.status = rep.status;
        throw err;
      }
      return rep.json();
    });
  }

  function apiPost(chemin) {
    return fetch(SERVER + chemin, { method: 'POST' });
  }

  function apiPut(chemin, corps) {
    return fetch(SERVER + chemin, {
      method: 'PUT',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(corps),
    });
  }

  function routeDeZone(verbe) {
    return '/api/v1/zones/' + state.zone_id + '/' + verbe;
  }

  // Widget data must be an object whose "zones", when present, is a list.
  function zonesDesDonnees(data) {
    if (!data || typeof data !== 'object') throw new Error('réponse illisible');
    if (data.zones && !Array.isArray(data.zones)) throw new Error('"zones" n\'est pas une liste');
    return data.zones || [];
  }

  // --- Playback view -----------------------------------------------------------

  // A negative or unreadable time from the server shows as 0:00.
  function formatTime(ms) {
    var n = Number(ms);
    var s = isFinite(n) && n > 0 ? Math.floor(n / 1000) : 0;
    var m = Math.floor(s / 60);
    var r = s % 60;
    return m + ':' + (r < 10 ? '0' : '') + r;
  }

  function setConnected(connecte) {
    el.serverStatus.classList.toggle('offline', !connecte);
    el.serverLabel.textContent = connecte ? 'Connecté' : 'Déconnecté';
  }

  function updateState(playing) {
    state.playing = playing;
    el.iconPlay.style.display = playing ? 'none' : 'block';
    el.iconPause.style.display = playing ? 'block' : 'none';
  }

  function dessinerPosition() {
    el.timeCurrent.textContent = formatTime(state.position_ms);
    if (state.duration_ms > 0) el.progressBar.value = String((state.position_ms / state.duration_ms) * 100);
  }

  function updatePosition(ms) {
    var n = Number(ms);
    state.position_ms = isFinite(n) && n > 0 ? n : 0;
    dessinerPosition();
  }

  function coverUrl(chemin) {
    try {
      return C.urlDePochette(SERVER, chemin);
    } catch (e) {
      return null;
    }
  }

  function estObjet(v) {
    return !!v && typeof v === 'object';
  }

  // A "now_playing" that is not an object counts as none: the data itself is the track.
  function updateNowPlaying(data) {
    var piste = estObjet(data) && estObjet(data.now_playing) ? data.now_playing : data;
    if (!estObjet(piste)) return;
    el.trackTitle.textContent = piste.title ? String(piste.title) : '—';
    var parties = [piste.artist_name, piste.album_title]
      .filter(function (t) {
        return t;
      })
      .map(String);
    el.trackArtist.textContent = parties.length ? parties.join(' — ') : '—';
    var duree = Number(piste.duration_ms || 0);
    state.duration_ms = isFinite(duree) ? duree : 0;
    el.timeTotal.textContent = formatTime(state.duration_ms);
    var adresse = coverUrl(piste.cover_path);
    if (adresse) {
      el.coverArt.src = adresse;
      el.coverArt.classList.add('loaded');
    } else {
      el.coverArt.classList.remove('loaded');
    }
  }

  function updateVolume(vol) {
    if (Date.now() < volumeLocalUntil) return;
    var points = C.positionDuCurseur(vol, courbe());
    el.volumeSlider.value = String(points);
    el.volumeValue.textContent = String(points);
  }

  function applyZoneData(data) {
    var zones = data && Array.isArray(data.zones) ? data.zones : [];
    var zone = null;
    for (var i = 0; i < zones.length; i++) {
      if (estObjet(zones[i]) && zones[i].zone_id === state.zone_id) {
        zone = zones[i];
        break;
      }
    }
    if (zone) {
      var np = zone.now_playing;
      if (estObjet(np) && np.title && np.title !== TITRE_EN_REPRISE) updateNowPlaying(np);
      updateState(zone.state === 'playing');
      updatePosition(zone.position_ms || 0);
      if (typeof zone.volume === 'number') updateVolume(zone.volume);
    }
    setConnected(true);
  }

  // Entries that are not zones (null, texts, no usable id) are skipped: the zone
  // goes into request paths.
  function zoneAMontrer(toutes, zoneChoisie) {
    if (Number.isInteger(zoneChoisie)) return zoneChoisie;
    var zones = toutes.filter(function (z) {
      return estObjet(z) && Number.isInteger(z.zone_id);
    });
    var i;
    for (i = 0; i < zones.length; i++) {
      var z = zones[i];
      var np = z.now_playing;
      if (z.state === 'playing' && estObjet(np) && (np.track_id || (np.title && np.title !== TITRE_EN_REPRISE))) {
        return z.zone_id;
      }
    }
    for (i = 0; i < zones.length; i++) {
      if (zones[i].state === 'paused') return zones[i].zone_id;
    }
    return zones.length ? zones[0].zone_id : 1;
  }

  async function init(zoneChoisie) {
    try {
      var data = await apiGet('/api/v1/widget/data');
      var zones = zonesDesDonnees(data);
      state.zone_id = zoneAMontrer(zones, zoneChoisie);
      invoke('select_zone', { zoneId: state.zone_id }).catch(noop);
      applyZoneData(data);
    } catch (e) {
      console.error('init:', e);
      setConnected(false);
    }

    try {
      var liste = C.listeDeZones(await apiGet('/api/v1/zones'));
      while (el.zoneSelect.firstChild) el.zoneSelect.removeChild(el.zoneSelect.firstChild);
      liste.forEach(function (z) {
        if (!z || typeof z !== 'object') return;
        courbes.set(z.id, z.volume_curve === 'db60' ? 'db60' : 'linear');
        if (z.id === state.zone_id && typeof z.volume === 'number') updateVolume(z.volume);
        var option = document.createElement('option');
        option.value = String(z.id);
        option.textContent = z.name === undefined || z.name === null ? '' : String(z.name);
        option.selected = z.id === state.zone_id;
        el.zoneSelect.appendChild(option);
      });
    } catch (e) {
      /* the chooser keeps its options */
    }
  }

  async function refresh() {
    try {
      var data = await apiGet('/api/v1/widget/data');
      zonesDesDonnees(data);
      applyZoneData(data);
    } catch (e) {
      setConnected(false);
    }
  }

  function interpoler() {
    if (state.playing && state.duration_ms > 0) {
      state.position_ms += INTERPOLATION_MS;
      dessinerPosition();
    }
  }

  // --- Live updates --------------------------------------------------------------

  function appliquerMessage(texte) {
    var message;
    try {
      message = JSON.parse(texte);
    } catch (e) {
      return;
    }
    var ev = C.lireEvenement(message, state.zone_id);
    if (!ev) return;
    switch (ev.genre) {
      case 'piste':
        updateNowPlaying(ev.data);
        updateState(true);
        break;
      case 'pause':
      case 'arret':
        updateState(false);
        break;
      case 'reprise':
        updateState(true);
        break;
      case 'position':
        updatePosition(ev.data.position_ms || 0);
        break;
      case 'volume':
        updateVolume(ev.data.volume);
        break;
    }
  }

  function adresseWS() {
    return SERVER.replace(/^http:\/\//i, 'ws://').replace(/^https:\/\//i, 'wss://') + '/ws';
  }

  function connectWS() {
    var socket;
    try {
      socket = new WebSocket(adresseWS());
    } catch (e) {
      // An address the web view cannot use: live updates stay off, the refresh goes on.
      console.error('ws:', e);
      return;
    }
    ws = socket;
    socket.onopen = function () {
      wsBackoff = BACKOFF_INITIAL_MS;
      socket.send(JSON.stringify({ subscribe: ['playback.*', 'zone.*'] }));
    };
    socket.onmessage = function (ev) {
      if (typeof ev.data !== 'string') return;
      try {
        appliquerMessage(ev.data);
      } catch (e) {
        console.error('ws:', e);
      }
    };
    socket.onerror = function () {
      socket.close();
    };
    socket.onclose = function () {
      if (ws === socket) ws = null;
      setTimeout(connectWS, wsBackoff);
      wsBackoff = Math.min(wsBackoff * 2, BACKOFF_MAX_MS);
    };
  }

  // --- Search --------------------------------------------------------------------

  function cleDElement(item) {
    return item.source + ':' + item.type + ':' + item.id;
  }

  function ouvrirPanneauDeRecherche() {
    el.app.classList.add('en-recherche');
    el.searchResults.classList.add('visible');
  }

  function fermerRecherche() {
    clearTimeout(searchTimeout);
    searchTimeout = null;
    if (recherche) recherche.ctrl.abort();
    recherche = null;
    el.searchResults.replaceChildren();
    el.app.classList.remove('en-recherche');
    el.searchResults.classList.remove('visible');
  }

  function lancerRecherche(q) {
    if (recherche) recherche.ctrl.abort();
    var r = {
      q: q,
      ctrl: new AbortController(),
      actif: recherche ? recherche.actif : null,
      sources: SOURCES_DE_RECHERCHE.map(function (s) {
        return {
          cle: s.cle,
          nom: s.nom,
          limite: C.LIMITE_INITIALE,
          etat: 'attente',
          cats: null,
          visibles: Object.assign({}, C.PAR_CATEGORIE),
        };
      }),
    };
    recherche = r;
    ouvrirPanneauDeRecherche();
    dessinerRecherche();
    r.sources.forEach(function (src) {
      chargerSource(r, src);
    });
  }

  async function chargerSource(r, src) {
    // A "Voir plus" can raise the limit again while this request runs: the answer is
    // judged against the limit it was asked with.
    var limite = src.limite;
    try {
      var adresse =
        src.cle === 'local'
          ? C.urlDeRecherche(SERVER, r.q, limite)
          : C.urlDeRechercheDeService(SERVER, r.q, src.cle, limite);
      var rep = await fetch(adresse, { signal: r.ctrl.signal });
      if (!rep.ok) throw new Error('HTTP ' + rep.status);
      var json = await rep.json();
      if (recherche !== r) return;
      src.cats = src.cle === 'local' ? C.resultatsLocaux(json) : C.resultatsDeService(json, src.cle, limite);
      src.etat = 'pret';
      dessinerRecherche();
    } catch (e) {
      if (recherche !== r || (e && e.name === 'AbortError')) return;
      src.etat = 'echec';
      dessinerRecherche();
    }
  }

  function enTete(texte, classe) {
    var d = document.createElement('div');
    d.className = classe;
    d.textContent = texte;
    return d;
  }

  function etatDeRecherche(texte) {
    return enTete(texte, 'search-empty');
  }

  function vignette(item) {
    var artiste = item.type === 'artist';
    function repli() {
      var s = document.createElement('span');
      s.className = 'vignette vignette-repli' + (artiste ? ' ronde' : '');
      if (artiste) {
        var premier = Array.from(String(item.title || '').trim())[0];
        s.textContent = premier ? premier.toUpperCase() : '?';
      } else {
        s.textContent = '♪';
      }
      return s;
    }
    var adresse = null;
    try {
      adresse = C.urlDeVignette(SERVER, item.cover);
    } catch (e) {
      adresse = null;
    }
    if (!adresse) return repli();
    var img = document.createElement('img');
    img.className = 'vignette' + (artiste ? ' ronde' : '');
    img.alt = '';
    img.loading = 'lazy';
    img.decoding = 'async';
    img.addEventListener(
      'error',
      function () {
        img.replaceWith(repli());
      },
      { once: true }
    );
    img.src = adresse;
    return img;
  }

  function ligneDeResultat(item) {
    var cle = cleDElement(item);
    var ligne = document.createElement('div');
    ligne.className = 'search-item nav';
    ligne.setAttribute('role', 'option');
    ligne.setAttribute('aria-selected', 'false');
    ligne.dataset.cle = cle;
    ligne.appendChild(vignette(item));

    var info = document.createElement('div');
    info.className = 'search-item-info';
    var titre = document.createElement('div');
    titre.className = 'search-item-title';
    titre.textContent = item.title || '?';
    info.appendChild(titre);
    if (item.subtitle) {
      var sousTitre = document.createElement('div');
      sousTitre.className = 'search-item-artist';
      sousTitre.textContent = item.subtitle;
      info.appendChild(sousTitre);
    }
    ligne.appendChild(info);

    var marque = document.createElement('span');
    marque.className = 'search-item-play';
    marque.textContent = '▶';
    ligne.appendChild(marque);

    ligne.addEventListener('click', function () {
      lireResultat(item);
    });
    ligne.addEventListener('mouseenter', function () {
      activer(cle, false);
    });
    return ligne;
  }

  function boutonVoirPlus(r, src, cat) {
    var cle = 'plus:' + src.cle + ':' + cat;
    var b = document.createElement('div');
    b.className = 'search-more nav';
    b.setAttribute('role', 'option');
    b.setAttribute('aria-selected', 'false');
    b.dataset.cle = cle;
    b.textContent = 'Voir plus';
    b.addEventListener('mouseenter', function () {
      activer(cle, false);
    });
    b.addEventListener('click', function () {
      var suite = C.voirPlus(src.cats && src.cats[cat], src.visibles[cat], C.PAR_CATEGORIE[cat], src.limite);
      src.visibles[cat] = suite.visibles;
      if (suite.limite !== null) {
        src.limite = suite.limite;
        src.etat = 'attente';
        dessinerRecherche();
        chargerSource(r, src);
      } else {
        dessinerRecherche();
      }
    });
    return b;
  }

  function dessinerRecherche() {
    var r = recherche;
    if (!r) return;
    var contenu = document.createDocumentFragment();
    var montre = false;

    r.sources.forEach(function (src) {
      var cats = src.cats
        ? C.CATEGORIES.filter(function (c) {
            var cat = src.cats[c];
            return cat && Array.isArray(cat.items) && cat.items.length > 0;
          })
        : [];
      if (!cats.length) {
        if (src.cle === 'local' && src.etat === 'attente') {
          contenu.appendChild(enTete(src.nom, 'search-source'));
          contenu.appendChild(etatDeRecherche('Recherche…'));
          montre = true;
        }
        return;
      }
      montre = true;
      contenu.appendChild(enTete(src.nom + (src.etat === 'attente' ? ' …' : ''), 'search-source'));
      cats.forEach(function (c) {
        var cat = src.cats[c];
        var titre = C.NOMS_DE_CATEGORIE[c];
        if (Number.isInteger(cat.total) && cat.total > 0) titre += ' · ' + cat.total;
        contenu.appendChild(enTete(titre, 'search-category'));
        cat.items.slice(0, src.visibles[c]).forEach(function (item) {
          contenu.appendChild(ligneDeResultat(item));
        });
        if (C.aEncore(cat, src.visibles[c], src.limite)) contenu.appendChild(boutonVoirPlus(r, src, c));
      });
    });

    var enCours = r.sources.some(function (src) {
      return src.etat === 'attente';
    });
    if (!montre && !enCours) contenu.appendChild(etatDeRecherche('Aucun résultat'));

    el.searchResults.replaceChildren(contenu);
    activer(r.actif, false);
  }

  function navigables() {
    return Array.prototype.slice.call(el.searchResults.querySelectorAll('.nav'));
  }

  // Scroll the list only (never the page), keeping the entry clear of the pinned heading.
  function montrerDansLaListe(entree) {
    var liste = el.searchResults;
    var enTeteFixe = 0;
    var titres = liste.querySelectorAll('.search-source');
    for (var i = 0; i < titres.length; i++) {
      if (titres[i].offsetTop <= entree.offsetTop) enTeteFixe = titres[i].offsetHeight;
    }
    var haut = entree.offsetTop - enTeteFixe;
    var bas = entree.offsetTop + entree.offsetHeight;
    if (haut < liste.scrollTop) liste.scrollTop = haut;
    else if (bas > liste.scrollTop + liste.clientHeight) liste.scrollTop = bas - liste.clientHeight;
  }

  function activer(cle, defiler) {
    if (!recherche) return;
    recherche.actif = cle;
    var trouve = null;
    navigables().forEach(function (n) {
      var oui = cle !== null && cle !== undefined && n.dataset.cle === cle;
      n.classList.toggle('actif', oui);
      n.setAttribute('aria-selected', oui ? 'true' : 'false');
      if (oui && !trouve) trouve = n;
    });
    if (trouve && defiler) montrerDansLaListe(trouve);
  }

  function entreeActive(entrees) {
    if (!recherche) return null;
    for (var i = 0; i < entrees.length; i++) {
      if (entrees[i].dataset.cle === recherche.actif) return entrees[i];
    }
    return null;
  }

  function deplacer(delta) {
    if (!recherche) return;
    var entrees = navigables();
    if (!entrees.length) return;
    var place = entrees.indexOf(entreeActive(entrees));
    var nouvelle;
    if (place < 0) nouvelle = delta > 0 ? 0 : entrees.length - 1;
    else nouvelle = Math.max(0, Math.min(entrees.length - 1, place + delta));
    activer(entrees[nouvelle].dataset.cle, true);
  }

  function lireResultat(item) {
    var zone = state.zone_id;
    fermerRecherche();
    el.searchInput.value = '';
    fetch(SERVER + '/api/v1/zones/' + zone + '/play', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(C.corpsDeLecture(item)),
    }).then(
      function (rep) {
        if (rep.ok) return;
        return rep.text().then(
          function (t) {
            console.error('play', rep.status, t);
          },
          function () {
            console.error('play', rep.status, '');
          }
        );
      },
      function (e) {
        console.error('play', e);
      }
    );
  }

  function surFrappe() {
    clearTimeout(searchTimeout);
    searchTimeout = null;
    var q = el.searchInput.value.trim();
    if (!q) {
      fermerRecherche();
      return;
    }
    searchTimeout = setTimeout(function () {
      searchTimeout = null;
      lancerRecherche(q);
    }, DELAI_DE_FRAPPE_MS);
  }

  function surToucheDeRecherche(e) {
    switch (e.key) {
      case 'Escape':
        e.preventDefault();
        el.searchInput.value = '';
        fermerRecherche();
        break;
      case 'ArrowDown':
        e.preventDefault();
        deplacer(1);
        break;
      case 'ArrowUp':
        e.preventDefault();
        deplacer(-1);
        break;
      case 'Enter': {
        e.preventDefault();
        var entrees = navigables();
        var cible = entreeActive(entrees) || el.searchResults.querySelector('.search-item');
        if (cible) cible.click();
        break;
      }
    }
  }

  // --- Settings ------------------------------------------------------------------

  function ouvrirReglages() {
    el.searchInput.value = '';
    fermerRecherche();
    mainEls.forEach(function (b) {
      b.style.display = 'none';
    });
    el.settingsPanel.hidden = false;
    el.serverUrl.value = SERVER.replace(/^https?:\/\//, '');
    lireOptionDemarrage();
  }

  function fermerReglages() {
    el.settingsPanel.hidden = true;
    mainEls.forEach(function (b) {
      b.style.display = '';
    });
  }

  async function connecterA(url, cle) {
    var adresse = C.normaliserServeur(url);
    if (!adresse) return;
    SERVER = adresse;
    ecrireStockage(adresse);
    // The socket's close handler reconnects, to the new address.
    if (ws) ws.close();
    fermerReglages();
    try {
      var rep = await invoke('choisir_serveur', { url: adresse, cle: cle === undefined || cle === null ? null : cle });
      var retenue = rep ? C.normaliserServeur(rep) : '';
      if (retenue) SERVER = retenue;
    } catch (e) {
      console.error('choisir_serveur:', e);
    }
    init();
  }

  function ligneEtatServeurs(texte) {
    var d = document.createElement('div');
    d.className = 'serveurs-etat';
    d.textContent = texte;
    return d;
  }

  function boutonDeServeur(s) {
    var ligne = C.ligneDeServeur(s);
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'serveur' + (C.estServeurActuel(s, SERVER) ? ' actuel' : '');
    b.setAttribute('role', 'option');
    var nom = document.createElement('span');
    nom.className = 'serveur-nom';
    nom.textContent = ligne.nom;
    var detail = document.createElement('span');
    detail.className = 'serveur-detail';
    detail.textContent = ligne.detail;
    b.appendChild(nom);
    b.appendChild(detail);
    b.addEventListener('click', function () {
      if (s && typeof s === 'object') connecterA(s.url, s.cle);
    });
    return b;
  }

  function chercherServeurs() {
    if (rechercheServeurs) return rechercheServeurs;
    rechercheServeurs = (async function () {
      el.btnRechercherServeurs.disabled = true;
      el.listeServeurs.replaceChildren(ligneEtatServeurs('Recherche sur le réseau…'));
      var trouves = [];
      try {
        var rep = await invoke('decouvrir_serveurs', {});
        if (Array.isArray(rep)) trouves = rep;
      } catch (e) {
        console.error('decouvrir_serveurs:', e);
      }
      el.listeServeurs.replaceChildren();
      if (!trouves.length) {
        el.listeServeurs.appendChild(
          ligneEtatServeurs('Aucun serveur trouvé. Vérifiez que Zelk Server tourne, ou tapez son adresse ci-dessous.')
        );
      } else {
        trouves.forEach(function (s) {
          el.listeServeurs.appendChild(boutonDeServeur(s));
        });
      }
      el.btnRechercherServeurs.disabled = false;
      rechercheServeurs = null;
    })();
    return rechercheServeurs;
  }

  function ouvrirChoixServeur() {
    el.btnSettings.click();
    chercherServeurs();
  }

  function lireOptionDemarrage() {
    invoke('get_demarrer_serveur_local', {})
      .catch(function () {
        return undefined;
      })
      .then(function (v) {
        el.optionDemarrage.hidden = !(v === true || v === false);
        el.demarrerServeur.checked = v === true;
      });
  }

  // --- Load ------------------------------------------------------------------------

  el.btnPlay.addEventListener('click', async function () {
    var verbe = state.playing ? 'pause' : 'resume';
    try {
      await apiPost(routeDeZone(verbe));
    } catch (e) {
      return;
    }
    updateState(!state.playing);
  });
  el.btnNext.addEventListener('click', function () {
    apiPost(routeDeZone('next')).catch(noop);
  });
  el.btnPrev.addEventListener('click', function () {
    apiPost(routeDeZone('previous')).catch(noop);
  });
  el.btnClose.addEventListener('click', masquerFenetre);
  el.btnExpand.addEventListener('click', function () {
    invoke('set_display_mode', { full: true }).catch(function (e) {
      console.error('set_display_mode', e);
    });
  });
  el.volumeSlider.addEventListener('input', function () {
    var points = parseInt(el.volumeSlider.value, 10);
    el.volumeValue.textContent = String(points);
    volumeLocalUntil = Date.now() + MAINTIEN_VOLUME_MS;
    apiPut(routeDeZone('volume'), C.corpsDeVolume(points, courbe())).catch(noop);
  });
  el.zoneSelect.addEventListener('change', function () {
    init(parseInt(el.zoneSelect.value, 10));
  });

  el.searchInput.addEventListener('input', surFrappe);
  el.searchInput.addEventListener('keydown', surToucheDeRecherche);

  el.btnSettings.addEventListener('click', ouvrirReglages);
  el.btnSettingsBack.addEventListener('click', fermerReglages);
  el.btnConnect.addEventListener('click', function () {
    var texte = el.serverUrl.value.trim();
    if (!texte) return;
    connecterA(texte, null);
  });
  el.serverUrl.addEventListener('keydown', function (e) {
    if (e.key === 'Enter') {
      e.preventDefault();
      el.btnConnect.click();
    }
  });
  el.btnRechercherServeurs.addEventListener('click', function () {
    chercherServeurs();
  });
  ecouter('choisir-serveur', function () {
    ouvrirChoixServeur();
  });
  document.addEventListener('keydown', function (e) {
    var cible = e.target;
    if (C.actionDuClavier(e, cible && cible.tagName) === 'lecture-pause') {
      e.preventDefault();
      // A held key repeats: one press, one toggle.
      if (!e.repeat) el.btnPlay.click();
    }
  });

  lireOptionDemarrage();
  el.demarrerServeur.addEventListener('change', function () {
    invoke('set_demarrer_serveur_local', { actif: el.demarrerServeur.checked }).catch(noop);
  });

  setInterval(interpoler, INTERPOLATION_MS);
  setInterval(refresh, RAFRAICHISSEMENT_MS);

  (async function demarrer() {
    try {
      var adresse = C.normaliserServeur(await invoke('get_server_url', {}));
      if (adresse) {
        SERVER = adresse;
        ecrireStockage(adresse);
      }
    } catch (e) {
      /* SERVER stays the stored or default address */
    }
    init();
    connectWS();
    try {
      if (await invoke('choix_serveur_demande', {})) ouvrirChoixServeur();
    } catch (e) {
      /* no chooser */
    }
  })();
})();
