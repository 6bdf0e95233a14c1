// The offline web client: a login screen with a QR code, a chat list once "scanned", and
// window.Store with the modules a page script drives. Everything a test or a person needs to
// steer it lives in window.__nuntioSim (see the control panel at the bottom of the page).
(function () {
  'use strict';

  const LOGIN_KEY = 'nuntioSim.login';
  const DELIVERY_ACK_MS = 300;
  // What the page keeps of its past, as the real client does: the latest messages of each
  // chat, and of the test journal the latest calls within a budget of argument text (the
  // newest call is always kept whole, however large).
  const MESSAGES_KEPT = 100;
  const JOURNAL_LIMIT = 1000;
  const JOURNAL_TEXT_LIMIT = 2 * 1024 * 1024;
  const ME = '5511900000001@c.us';
  const INVITE_HOST = 'https://chat.sim.invalid/';

  // The browser reports the address as the first title of every load. Counting it, a load
  // without a login changes the title three times and the scan adds two more, so the fourth
  // change means "logged in"; a load with a kept login changes it five times.
  const TITLES = {
    loading: 'Carregando\u2026',
    login: 'Simulador Web - Entrar',
    sync: 'Sincronizando\u2026',
    chats: 'Carregando conversas\u2026',
    ready: 'Simulador Web',
  };

  // Media as the service stores them: real files, encrypted with the media key the message
  // carries. media/make-media makes them from the samples in media/samples/ and prints each
  // key, with the size and SHA-256 of the plaintext (size and filehash here).
  const MEDIA = {
    image: {
      file: 'image.enc', mimetype: 'image/jpeg', size: 755, width: 64, height: 48,
      mediaKey: '/SoRDu2LfYyMQqJkBU3n7RdqS4xMcOBmg756McFwyE8=', filehash: 'GNblbCS0B52OsTHSTFolOS2VGmbVDQM1g8TD7VPZ/SA=',
    },
    video: {
      file: 'video.enc', mimetype: 'video/mp4', size: 2197, width: 64, height: 48, seconds: 1,
      mediaKey: 'XVczNN0vNy+z7Jpf5nrys/4/gifU2fuNbT/s6x0+x3g=', filehash: 'I87wVQ03sa04GXGWhGt1+jrPhl/rM7z97pPY4XBHvqg=',
    },
    audio: {
      file: 'audio.enc', mimetype: 'audio/mpeg', size: 3415, seconds: 1,
      mediaKey: 'r5ycstvL1ATNUxXVgJSnW6v54J7/9CNKtOBUDkXiXdY=', filehash: 'gP/Wh/hAK6kjdDzh1rNGYNBMFjVX0HTxBEk6bMsnCng=',
    },
    ptt: {
      file: 'ptt.enc', mimetype: 'audio/ogg; codecs=opus', size: 2793, seconds: 2,
      mediaKey: 'gjmEgUftFRlhvtvPyea8FdOuu3Ti5/hztflRsm+qfxY=', filehash: '9BshPEF5Zi1vl+RWqUQIb6qvec2c8lpkPQv1H8Yy7yE=',
    },
    document: {
      file: 'document.enc', mimetype: 'application/pdf', size: 633, filename: 'relatorio.pdf', pages: 1,
      mediaKey: 'tCIx45ZIER84Uf0kIN2OA3hQtMnG4s8TH42WCHKGEFA=', filehash: 'oVWFO6Iqd6XRFwFXiFX6OXNH4be0koBuBUJ4qb0w8VE=',
    },
    sticker: {
      file: 'sticker.enc', mimetype: 'image/webp', size: 900, width: 64, height: 64,
      mediaKey: '6rjcKbgH+H/jkxz+cNBUmVkmQORcuoj6s7XG8fBUrfY=', filehash: 'vXWm3XV1ifKKKEK44DjO/8V0ZmX9fN1Xm4CJmsoMjS4=',
    },
  };
  const THUMB_JPEG =
    '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDABQODxIPDRQSEBIXFRQYHjIhHhwcHj0sLiQySUBMS0dARkVQWnNiUFVtVkVGZIhlbXd7gYKBTmCNl4x9lnN+gXz/' +
    '2wBDARUXFx4aHjshITt8U0ZTfHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHz/wAARCAAMABADASIAAhEBAxEB/8QA' +
    'FgABAQEAAAAAAAAAAAAAAAAAAAMF/8QAGRAAAQUAAAAAAAAAAAAAAAAAAAITFFFh/8QAFQEBAQAAAAAAAAAAAAAAAAAAAgT/xAAXEQADAQAAAAAAAAAAAAAA' +
    'AAAAARMU/9oADAMBAAIRAxEAPwCkPBDw22k0Gk0RXYMyP//Z';
  const MESSAGE_TYPES = ['chat', 'image', 'video', 'audio', 'ptt', 'document', 'sticker', 'location', 'vcard'];

  const params = new URLSearchParams(location.search);
  const mediaBase = new URL('media/', location.href).href;

  // ---------------------------------------------------------------- small helpers

  function now() {
    return Math.floor(Date.now() / 1000);
  }

  function randomBytes(n) {
    const bytes = new Uint8Array(n);
    crypto.getRandomValues(bytes);
    return bytes;
  }

  function base64(bytes) {
    let s = '';
    bytes.forEach((b) => { s += String.fromCharCode(b); });
    return btoa(s);
  }

  function hexId(n) {
    return Array.from(randomBytes(n), (b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();
  }

  // Accepts "5511...", "+55 11 ...", "5511...@c.us" or a group id; digits only keep "@c.us".
  function toWid(value) {
    const text = String(value === undefined || value === null ? '' : value).trim();
    if (text.includes('@')) return text;
    const digits = text.replace(/\D/g, '');
    return digits ? digits + '@c.us' : '';
  }

  function isGroupWid(wid) {
    return /@g\.us$/.test(wid);
  }

  function userPart(wid) {
    return String(wid).split('@')[0];
  }

  class Emitter {
    constructor() {
      this.handlers = {};
    }
    on(event, fn) {
      (this.handlers[event] = this.handlers[event] || []).push(fn);
      return () => this.off(event, fn);
    }
    off(event, fn) {
      this.handlers[event] = (this.handlers[event] || []).filter((h) => h !== fn);
    }
    emit(event, ...args) {
      for (const fn of (this.handlers[event] || []).slice()) {
        try {
          fn(...args);
        } catch (e) {
          console.warn('simulator: handler of ' + event + ' failed: ' + e);
        }
      }
    }
  }

  class Collection extends Emitter {
    constructor() {
      super();
      this.models = new Map();
    }
    get(id) {
      return this.models.get(typeof id === 'object' && id ? id._serialized : id);
    }
    find(id) {
      const model = this.get(id);
      return model ? Promise.resolve(model) : Promise.reject(new Error('not found: ' + id));
    }
    add(model) {
      this.models.set(model.id._serialized, model);
      this.emit('add', model);
      return model;
    }
    remove(id) {
      const model = this.get(id);
      if (model) {
        this.models.delete(model.id._serialized);
        this.emit('remove', model);
      }
      return model;
    }
    getModelsArray() {
      return Array.from(this.models.values());
    }
    get length() {
      return this.models.size;
    }
  }

  function wid(serialized) {
    const [user, server] = String(serialized).split('@');
    return { user, server, _serialized: serialized };
  }

  // ---------------------------------------------------------------- the data the client holds

  const Conn = new Emitter();
  const Contact = new Collection();
  const Chat = new Collection();
  const GroupMetadata = new Collection();
  const Msg = new Collection();
  const calls = [];
  const callTexts = []; // characters of string arguments, one entry per call
  let journalText = 0;
  let qrCount = 0;
  let lastDeliveredChat = '';
  let msgSeq = 0;

  function makeContact(id, name, pushname, extra) {
    return Object.assign(
      {
        id: wid(id),
        name: name || '',
        pushname: pushname || name || '',
        type: 'in',
        verifiedName: '',
        statusMute: false,
        sectionHeader: '',
        isMe: id === ME,
        isMyContact: Boolean(name),
        isPSA: false,
        isUser: true,
        isWAContact: true,
        isBusiness: false,
        isEnterprise: false,
        status: 'Disponível',
        profilePicThumb: mediaBase + 'avatar.png',
      },
      extra || {},
    );
  }

  function ensureContact(id) {
    const existing = Contact.get(id);
    if (existing) return existing;
    return Contact.add(makeContact(id, '', 'Contato ' + userPart(id).slice(-4)));
  }

  function makeChat(id, name) {
    const group = isGroupWid(id);
    return {
      id: wid(id),
      name: name || '',
      kind: group ? 'group' : 'chat',
      isGroup: group,
      t: now(),
      unreadCount: 0,
      archive: false,
      isReadOnly: false,
      modifyTag: 0,
      muteExpiration: 0,
      notSpam: true,
      pin: 0,
      pendingMsgs: false,
      isAnnounceGrpRestrict: false,
      msgs: [],
    };
  }

  function ensureChat(id) {
    const existing = Chat.get(id);
    if (existing) return existing;
    const contact = isGroupWid(id) ? null : ensureContact(id);
    const meta = isGroupWid(id) ? GroupMetadata.get(id) : null;
    return Chat.add(makeChat(id, contact ? contact.name || contact.pushname : meta ? meta.subject : ''));
  }

  function makeGroup(id, subject, participants, admins, inviteCode) {
    return {
      id: wid(id),
      subject,
      owner: admins[0] || ME,
      creation: now() - 86400,
      desc: 'Grupo do simulador',
      descId: hexId(8),
      descOwner: admins[0] || ME,
      descTime: now() - 86400,
      restrict: false,
      inviteCode,
      participants: participants.map((p) => ({ id: wid(p), isAdmin: admins.includes(p), isSuperAdmin: p === admins[0] })),
      pendingParticipants: [],
    };
  }

  function seed() {
    Conn.me = ME;
    Conn.pushname = 'Simulador';
    Conn.status = 'Disponível no simulador';
    Conn.battery = 85;
    Conn.plugged = false;
    Conn.connected = false;
    Conn.loggedIn = false;
    Conn.serverToken = '';
    Conn.locale = 'pt';
    Conn.lc = 'BR';
    Conn.lg = 'pt';
    Conn.platform = 'android';
    Conn.phone = {
      device_manufacturer: 'Simulador',
      device_model: 'SIM-1',
      os_build_number: 'SIM.1.0',
      os_version: '13',
      mnc: '05',
      mcc: '724',
      wa_version: '2.24.1.0',
    };
    Contact.add(makeContact(ME, 'Simulador', 'Simulador'));
    Contact.add(makeContact('5511987654321@c.us', 'Ana', 'Ana'));
    Contact.add(makeContact('5521912345678@c.us', 'Bruno', 'Bruno'));
    Contact.add(makeContact('5531998765432@c.us', 'Carla', 'Carla', { status: 'Em reunião' }));
    GroupMetadata.add(
      makeGroup('120363000000000001@g.us', 'Grupo Teste', [ME, '5511987654321@c.us', '5521912345678@c.us'], [ME], 'SimTeste0001'),
    );
    // A group the account is not in: joining it through its invite link works.
    GroupMetadata.add(
      makeGroup('120363000000000002@g.us', 'Grupo Convite', ['5531998765432@c.us'], ['5531998765432@c.us'], 'SimConvite0001'),
    );
    ensureChat('5511987654321@c.us');
    ensureChat('120363000000000001@g.us');
  }

  // ---------------------------------------------------------------- messages

  function messageKey(fromMe, remote) {
    const id = '3EB0' + hexId(8);
    return { fromMe, remote: wid(remote), id, _serialized: fromMe + '_' + remote + '_' + id };
  }

  // Adds msg to its chat and keeps both; the promise settles once they are kept.
  function addMessage(chat, msg) {
    // In order over reloads too: restored messages sort before those of this load.
    msgSeq = Math.max(msgSeq + 1, Date.now() * 1000);
    msg.seq = msgSeq;
    chat.msgs.push(msg);
    chat.t = msg.t;
    Msg.add(msg);
    const gone = [];
    while (chat.msgs.length > MESSAGES_KEPT) {
      const old = chat.msgs.shift();
      Msg.remove(old.id);
      gone.push(old.id._serialized);
    }
    msg.kept = keep(chat, [msg], gone);
    renderSoon();
    return msg;
  }

  function defaultBody(type, from) {
    switch (type) {
      case 'chat': return 'Olá! Mensagem de teste do simulador.';
      case 'image':
      case 'video':
      case 'sticker': return THUMB_JPEG;
      case 'document': return MEDIA.document.filename;
      case 'vcard': return vcardText(Contact.get(from) || ensureContact(from));
      default: return '';
    }
  }

  function vcardText(contact) {
    const user = contact.id.user;
    const name = contact.name || contact.pushname;
    return 'BEGIN:VCARD\nVERSION:3.0\nN:;' + name + ';;;\nFN:' + name + '\nTEL;type=CELL;waid=' + user + ':+' + user + '\nEND:VCARD';
  }

  function incoming(type, from, body, opts) {
    opts = opts || {};
    if (!MESSAGE_TYPES.includes(type)) throw new Error('unknown message type: ' + type);
    const chatId = toWid(from) || '5511987654321@c.us';
    const group = isGroupWid(chatId);
    if (group && !GroupMetadata.get(chatId)) throw new Error('unknown group: ' + chatId);
    const chat = ensureChat(chatId);
    let author = chatId;
    if (group) {
      const meta = GroupMetadata.get(chatId);
      author = toWid(opts.author) || (meta.participants.find((p) => p.id._serialized !== ME) || meta.participants[0]).id._serialized;
    }
    if (opts.fromMe) author = ME;
    const sender = ensureContact(author);
    const text = body === undefined || body === null ? defaultBody(type, author) : String(body);
    const msg = {
      id: messageKey(Boolean(opts.fromMe), chatId),
      type,
      body: text,
      t: now(),
      from: opts.fromMe ? ME : chatId,
      to: opts.fromMe ? chatId : ME,
      author: group ? author : undefined,
      self: opts.fromMe ? 'out' : 'in',
      ack: opts.fromMe ? 2 : 0,
      isNewMsg: true,
      star: false,
      recvFresh: true,
      broadcast: false,
      isForwarded: false,
      mentionedJidList: [],
      labels: [],
      isGroupMsg: group,
      isNotification: false,
      chatId,
      senderId: author,
      notifyName: sender.pushname,
      read: false,
    };
    if (MEDIA[type]) {
      const media = MEDIA[type];
      msg.isMedia = type !== 'document';
      msg.isMMS = true;
      msg.mimetype = media.mimetype;
      msg.deprecatedMms3Url = mediaBase + media.file;
      msg.directPath = '/v/t62.' + hexId(6) + '/' + media.file;
      msg.mediaKey = media.mediaKey;
      msg.mediaKeyTimestamp = now();
      msg.filehash = media.filehash;
      msg.uploadhash = base64(randomBytes(32));
      msg.size = media.size;
      msg.filename = media.filename || '';
      msg.pageCount = media.pages || 0;
      msg.caption = body === undefined || body === null || type === 'audio' || type === 'ptt' ? '' : String(body);
      msg.media = media;
    }
    if (type === 'location') {
      msg.lat = opts.lat === undefined ? -23.5505 : Number(opts.lat);
      msg.lng = opts.lng === undefined ? -46.6333 : Number(opts.lng);
      msg.loc = text;
    }
    if (type === 'vcard') msg.subType = 'vcard';
    if (!opts.fromMe) chat.unreadCount += 1;
    addMessage(chat, msg);
    Msg.emit('incoming', msg);
    lastIncoming = msg;
    return msg.id._serialized;
  }
  let lastIncoming = null;

  // Sends as the account: the message is delivered (ack 2) a moment later.
  function outgoing(chatId, type, body, extra) {
    const chat = ensureChat(chatId);
    const msg = Object.assign(
      {
        id: messageKey(true, chatId),
        type,
        body,
        t: now(),
        from: ME,
        to: chatId,
        self: 'out',
        ack: 1,
        isNewMsg: false,
        isGroupMsg: chat.isGroup,
        chatId,
        senderId: ME,
        notifyName: Conn.pushname,
        read: true,
        mentionedJidList: [],
        labels: [],
      },
      extra || {},
    );
    addMessage(chat, msg);
    setTimeout(() => {
      msg.ack = 2;
      lastDeliveredChat = chatId;
      keep(chat, [msg], []);
      Msg.emit('change:ack', msg);
    }, DELIVERY_ACK_MS);
    return Promise.resolve(msg);
  }

  function requireOnline() {
    if (!Conn.loggedIn) throw new Error('not logged in');
    if (!Conn.connected) throw new Error('connection lost');
  }

  // ---------------------------------------------------------------- the kept store

  // Chats and their messages outlive a reload of the page, as the phone keeps them and the
  // client shows them (and reports the unread ones) again; they are forgotten with the
  // login (a load without a kept login starts empty). They live in the page's IndexedDB:
  // a committed change is with the browser's storage, so a host killed right after it
  // loses nothing the page had. Without IndexedDB (some file pages) nothing is kept.
  const KEPT_DB = 'nuntioSim.store';
  const CHAT_FIELDS = ['name', 'kind', 'isGroup', 't', 'unreadCount', 'archive', 'isReadOnly', 'pin'];
  // The store once opened (and restored from), or null without one. The page does not wait
  // for it to start (opening it can take seconds in a fresh profile); changes wait for it.
  let keptReady = Promise.resolve(null);

  function request(req) {
    return new Promise((resolve, reject) => {
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
  }

  function openKept() {
    if (!window.indexedDB) return Promise.resolve(null);
    const open = indexedDB.open(KEPT_DB, 1);
    open.onupgradeneeded = () => {
      open.result.createObjectStore('chats', { keyPath: 'id' });
      open.result.createObjectStore('msgs', { keyPath: 'key' });
    };
    return request(open).catch(() => null);
  }

  function chatRecord(chat) {
    const rec = { id: chat.id._serialized };
    for (const f of CHAT_FIELDS) rec[f] = chat[f];
    return rec;
  }

  // One transaction: the chat, the messages put and the ids gone. Settles when committed
  // (at once when nothing is kept); never rejects.
  function keep(chat, put, gone) {
    const records = put.map((m) => ({ key: m.id._serialized, chat: chat.id._serialized, msg: plainMessage(m) }));
    return keptReady.then((db) => new Promise((resolve) => {
      if (!db) {
        resolve(false);
        return;
      }
      let tx;
      try {
        tx = db.transaction(['chats', 'msgs'], 'readwrite');
        tx.objectStore('chats').put(chatRecord(chat));
        const msgs = tx.objectStore('msgs');
        for (const r of records) msgs.put(r);
        for (const id of gone) msgs.delete(id);
      } catch (e) {
        resolve(false);
        return;
      }
      tx.oncomplete = () => resolve(true);
      tx.onerror = tx.onabort = () => resolve(false);
    }));
  }

  function forget(chat) {
    const ids = chat.msgs.map((m) => m.id._serialized);
    keptReady.then((db) => {
      if (!db) return;
      try {
        const tx = db.transaction(['chats', 'msgs'], 'readwrite');
        tx.objectStore('chats').delete(chat.id._serialized);
        for (const id of ids) tx.objectStore('msgs').delete(id);
      } catch (e) {
        // a store that is gone keeps nothing
      }
    });
  }

  function plainMessage(m) {
    const copy = Object.assign({}, m);
    delete copy.kept;
    return copy;
  }

  // Opens the kept store; with PKeep false (no login kept) it is emptied first, otherwise
  // its chats and messages join those of the page (the seeded ones, and any that came
  // meanwhile). Resolves to the store, or null.
  function restoreKept(keepIt) {
    return openKept().then((db) => {
      if (!db) return null;
      const tx = db.transaction(['chats', 'msgs'], keepIt ? 'readonly' : 'readwrite');
      if (!keepIt) {
        tx.objectStore('chats').clear();
        tx.objectStore('msgs').clear();
        return new Promise((resolve) => { tx.oncomplete = tx.onerror = tx.onabort = () => resolve(db); });
      }
      return Promise.all([request(tx.objectStore('chats').getAll()), request(tx.objectStore('msgs').getAll())]).then(
        ([chats, msgs]) => {
          const touched = new Set();
          for (const rec of chats) {
            if (isGroupWid(rec.id) && !GroupMetadata.get(rec.id)) continue;
            const chat = ensureChat(rec.id);
            const since = chat.unreadCount; // what came in this load before the store opened
            for (const f of CHAT_FIELDS) if (rec[f] !== undefined) chat[f] = rec[f];
            chat.unreadCount = (Number(rec.unreadCount) || 0) + since;
          }
          for (const rec of msgs) {
            const chat = Chat.get(rec.chat);
            if (!chat || Msg.get(rec.key)) continue;
            chat.msgs.push(rec.msg);
            Msg.add(rec.msg);
            touched.add(chat);
            if (rec.msg.senderId) ensureContact(rec.msg.senderId);
            msgSeq = Math.max(msgSeq, rec.msg.seq || 0);
          }
          for (const chat of touched) chat.msgs.sort((a, b) => (a.seq || 0) - (b.seq || 0));
          renderSoon();
          updatePanel();
          return db;
        },
      );
    }).catch((e) => {
      console.warn('simulator: the kept store could not be read: ' + e);
      return null;
    });
  }

  // ---------------------------------------------------------------- Store modules

  const WapQuery = {
    // The typing indication; it never fails, whatever it is given, so the command after it runs.
    sendChatstateComposing(chat) {
      record('sendChatstateComposing', [chat]);
      const id = toWid(chat && typeof chat === 'object' && chat.id ? chat.id._serialized : chat);
      const model = id ? Chat.get(id) : null;
      if (model) model.composingSince = Date.now();
      return Promise.resolve({ status: 200 });
    },
    queryExist(number) {
      const id = toWid(number);
      const digits = userPart(id);
      const exists = !isGroupWid(id) && /^55\d{10,11}$/.test(digits);
      return Promise.resolve(exists ? { status: 200, jid: wid(id) } : { status: 404 });
    },
    getStatus(number) {
      const contact = Contact.get(toWid(number));
      return Promise.resolve(contact ? { status: contact.status } : { status: '' });
    },
    setPushname(name) {
      requireOnline();
      Conn.pushname = String(name);
      const me = Contact.get(ME);
      if (me) me.pushname = Conn.pushname;
      renderSoon();
      return Promise.resolve({ status: 200 });
    },
    setMyStatus(text) {
      requireOnline();
      Conn.status = String(text);
      const me = Contact.get(ME);
      if (me) me.status = Conn.status;
      return Promise.resolve({ status: 200 });
    },
  };

  const SendMessage = {
    text(chatId, body) {
      requireOnline();
      return outgoing(chatId, 'chat', body);
    },
    media(chatId, dataUri, filename, caption) {
      requireOnline();
      const mime = (/^data:([^;,]+)/.exec(dataUri) || [])[1] || 'application/octet-stream';
      const type = mime.startsWith('image/') ? 'image' : mime.startsWith('video/') ? 'video' : mime.startsWith('audio/') ? 'audio' : 'document';
      return outgoing(chatId, type, caption, { mimetype: mime, filename, caption, size: Math.floor((dataUri.length * 3) / 4) });
    },
    link(chatId, link, text) {
      requireOnline();
      return outgoing(chatId, 'chat', text ? text + '\n' + link : link, { matchedText: link, title: link });
    },
    location(chatId, lat, lng, text) {
      requireOnline();
      return outgoing(chatId, 'location', '', { lat: Number(lat), lng: Number(lng), loc: text });
    },
    vcard(chatId, vcard) {
      requireOnline();
      return outgoing(chatId, 'vcard', vcard, { subType: 'vcard' });
    },
  };

  const ChatActions = {
    sendSeen(chatId) {
      const chat = Chat.get(chatId);
      if (!chat) return Promise.resolve(false);
      chat.unreadCount = 0;
      const changed = chat.msgs.filter((m) => !m.read || m.isNewMsg);
      changed.forEach((m) => { m.read = true; m.isNewMsg = false; });
      keep(chat, changed, []);
      renderSoon();
      return Promise.resolve(true);
    },
    clear(chatId) {
      const chat = Chat.get(chatId);
      if (!chat) return Promise.resolve(false);
      chat.msgs.forEach((m) => Msg.remove(m.id));
      const gone = chat.msgs.map((m) => m.id._serialized);
      chat.msgs = [];
      chat.unreadCount = 0;
      keep(chat, [], gone);
      renderSoon();
      return Promise.resolve(true);
    },
    // Deleting a group conversation also leaves the group.
    remove(chatId) {
      const chat = Chat.get(chatId);
      if (!chat) return Promise.resolve(false);
      if (chat.isGroup) GroupUtils.leave(chatId);
      chat.msgs.forEach((m) => Msg.remove(m.id));
      Chat.remove(chatId);
      forget(chat);
      renderSoon();
      return Promise.resolve(true);
    },
  };

  function groupOrThrow(groupId) {
    const meta = GroupMetadata.get(groupId);
    if (!meta) throw new Error('unknown group: ' + groupId);
    return meta;
  }

  function iAmAdmin(meta) {
    return meta.participants.some((p) => p.id._serialized === ME && p.isAdmin);
  }

  function requireAdmin(meta) {
    if (!iAmAdmin(meta)) throw new Error('not an administrator of ' + meta.id._serialized);
  }

  let groupCounter = 0;

  const GroupUtils = {
    create(subject, participantIds) {
      requireOnline();
      groupCounter += 1;
      const id = '1203631' + String(Date.now()).slice(-9) + String(groupCounter).padStart(3, '0') + '@g.us';
      const members = [ME].concat(participantIds.map(toWid).filter((p) => p && p !== ME));
      GroupMetadata.add(makeGroup(id, String(subject), members, [ME], 'Sim' + hexId(6)));
      ensureChat(id).name = String(subject);
      renderSoon();
      return Promise.resolve({ status: 200, gid: wid(id) });
    },
    addParticipants(groupId, ids) {
      requireOnline();
      const meta = groupOrThrow(groupId);
      requireAdmin(meta);
      for (const id of ids.map(toWid)) {
        if (id && !meta.participants.some((p) => p.id._serialized === id)) {
          ensureContact(id);
          meta.participants.push({ id: wid(id), isAdmin: false, isSuperAdmin: false });
        }
      }
      return Promise.resolve({ status: 200 });
    },
    removeParticipants(groupId, ids) {
      requireOnline();
      const meta = groupOrThrow(groupId);
      requireAdmin(meta);
      const gone = ids.map(toWid);
      meta.participants = meta.participants.filter((p) => !gone.includes(p.id._serialized) || p.isSuperAdmin);
      return Promise.resolve({ status: 200 });
    },
    setAdmin(groupId, ids, admin) {
      requireOnline();
      const meta = groupOrThrow(groupId);
      requireAdmin(meta);
      const targets = ids.map(toWid);
      meta.participants.forEach((p) => {
        if (targets.includes(p.id._serialized) && !p.isSuperAdmin) p.isAdmin = admin;
      });
      return Promise.resolve({ status: 200 });
    },
    leave(groupId) {
      requireOnline();
      const meta = groupOrThrow(groupId);
      meta.participants = meta.participants.filter((p) => p.id._serialized !== ME);
      const chat = Chat.get(groupId);
      if (chat) chat.isReadOnly = true;
      renderSoon();
      return Promise.resolve({ status: 200 });
    },
    inviteCode(groupId) {
      requireOnline();
      const meta = groupOrThrow(groupId);
      requireAdmin(meta);
      return Promise.resolve(meta.inviteCode);
    },
    revokeInvite(groupId) {
      requireOnline();
      const meta = groupOrThrow(groupId);
      requireAdmin(meta);
      meta.inviteCode = 'Sim' + hexId(6);
      return Promise.resolve(meta.inviteCode);
    },
    joinViaInvite(code) {
      requireOnline();
      const meta = GroupMetadata.getModelsArray().find((g) => g.inviteCode === code);
      if (!meta) return Promise.reject(new Error('invite not found: ' + code));
      if (!meta.participants.some((p) => p.id._serialized === ME)) {
        meta.participants.push({ id: wid(ME), isAdmin: false, isSuperAdmin: false });
      }
      const chat = ensureChat(meta.id._serialized);
      chat.isReadOnly = false;
      chat.name = meta.subject;
      renderSoon();
      return Promise.resolve({ status: 200, gid: meta.id });
    },
    inviteLink(code) {
      return INVITE_HOST + code;
    },
    isMember(meta) {
      return meta.participants.some((p) => p.id._serialized === ME);
    },
  };

  // Profile pictures as PNG data URIs; a picture that cannot be read (another origin, a file
  // URL) is replaced by a drawn one, so the answer is always a picture.
  const ProfilePic = {
    thumb(url) {
      return new Promise((resolve) => {
        const img = new Image();
        img.onload = () => {
          try {
            resolve(toPng(img, img.naturalWidth || 48, img.naturalHeight || 48));
          } catch (e) {
            resolve(drawnAvatar(url));
          }
        };
        img.onerror = () => resolve(drawnAvatar(url));
        img.src = String(url);
      });
    },
  };

  function toPng(img, w, h) {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    c.getContext('2d').drawImage(img, 0, 0);
    return c.toDataURL('image/png');
  }

  function drawnAvatar(seedText) {
    const c = document.createElement('canvas');
    c.width = c.height = 48;
    const ctx = c.getContext('2d');
    let h = 0;
    for (const ch of String(seedText)) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
    ctx.fillStyle = 'hsl(' + (h % 360) + ',45%,60%)';
    ctx.fillRect(0, 0, 48, 48);
    ctx.fillStyle = '#fff';
    ctx.beginPath();
    ctx.arc(24, 18, 10, 0, Math.PI * 2);
    ctx.arc(24, 50, 18, Math.PI, 0);
    ctx.fill();
    return c.toDataURL('image/png');
  }

  window.Store = {
    Conn,
    Contact,
    Chat,
    GroupMetadata,
    Msg,
    WapQuery,
    SendMessage,
    ChatActions,
    GroupUtils,
    ProfilePic,
    Me: { get wid() { return wid(Conn.me); } },
    lastDeliveredChat: () => lastDeliveredChat,
  };

  // ---------------------------------------------------------------- login QR code

  // The login code: a real QR symbol (qr.js) of a text made anew on each renewal, as a
  // phone reads it. Each module gets a slightly different shade (dark ones stay dark, light
  // ones light), so that the picture is as large as a real client's, well above the size
  // a host expects of a QR image.
  let qrText = '';

  function loginText() {
    const parts = [randomBytes(48), randomBytes(32), randomBytes(32), randomBytes(8 + Math.floor(Math.random() * 49))];
    return 'sim-login,' + parts.map(base64).join(',');
  }

  function drawQr(canvas, text) {
    const symbol = window.SimQr.encode(text);
    window.SimQr.draw(canvas, symbol, (dark) => {
      const shade = dark ? Math.floor(Math.random() * 48) : 232 + Math.floor(Math.random() * 24);
      return 'rgb(' + shade + ',' + (shade + (dark ? 8 : 0)) + ',' + shade + ')';
    });
  }

  function renewQr() {
    if (Conn.loggedIn) return false;
    const canvas = document.getElementById('qr');
    if (!canvas) return false;
    qrCount += 1;
    qrText = loginText();
    drawQr(canvas, qrText);
    return true;
  }

  // ---------------------------------------------------------------- views and titles

  let titleQueue = Promise.resolve();

  // A task of its own without a timer: hidden pages (the console often keeps its browser
  // hidden) throttle timers to one wake-up a second, which would slow every start.
  const taskChannel = new MessageChannel();
  const taskQueue = [];
  taskChannel.port1.onmessage = () => {
    const fn = taskQueue.shift();
    if (fn) fn();
  };
  function nextTask(fn) {
    taskQueue.push(fn);
    taskChannel.port2.postMessage(0);
  }

  // Each title is set in its own task, so the browser reports every one as a change.
  function titleSteps(titles) {
    titleQueue = titleQueue.then(
      () =>
        new Promise((resolve) => {
          let i = 0;
          const next = () => {
            if (i >= titles.length) return resolve();
            if (document.title !== titles[i]) document.title = titles[i];
            i += 1;
            nextTask(next);
          };
          next();
        }),
    );
    return titleQueue;
  }

  let qrCanvas = null;

  function show(view) {
    for (const id of ['loading-view', 'login-view', 'chat-view']) {
      document.getElementById(id).hidden = id !== view;
    }
  }

  function showLogin() {
    const box = document.querySelector('.qr-box');
    if (!document.getElementById('qr') && qrCanvas) box.insertBefore(qrCanvas, box.firstChild);
    show('login-view');
    renewQr();
    updatePanel();
  }

  // The login canvas leaves the document once logged in, as the real client's does.
  function showChats() {
    const canvas = document.getElementById('qr');
    if (canvas) {
      qrCanvas = canvas;
      canvas.remove();
    }
    show('chat-view');
    render();
    updatePanel();
  }

  function storeLogin() {
    Conn.serverToken = base64(randomBytes(24));
    localStorage.setItem(LOGIN_KEY, JSON.stringify({ me: ME, since: Date.now(), serverToken: Conn.serverToken }));
  }

  function scan() {
    if (Conn.loggedIn || document.getElementById('login-view').hidden) return false;
    storeLogin();
    Conn.loggedIn = true;
    Conn.connected = true;
    qrText = '';
    show('loading-view');
    document.getElementById('loading-text').textContent = 'Sincronizando\u2026';
    titleSteps([TITLES.sync, TITLES.ready]).then(() => {
      showChats();
      Conn.emit('change:connected', true);
      Conn.emit('login');
    });
    return true;
  }

  function dropConnection() {
    if (!Conn.connected) return false;
    Conn.connected = false;
    Conn.emit('change:connected', false);
    updatePanel();
    return true;
  }

  function restoreConnection() {
    if (Conn.connected || !Conn.loggedIn) return false;
    Conn.connected = true;
    Conn.emit('change:connected', true);
    updatePanel();
    return true;
  }

  function logoutFromPhone() {
    if (!Conn.loggedIn) return false;
    localStorage.removeItem(LOGIN_KEY);
    Conn.loggedIn = false;
    Conn.serverToken = '';
    qrText = '';
    const wasConnected = Conn.connected;
    Conn.connected = false;
    if (wasConnected) Conn.emit('change:connected', false);
    Conn.emit('logout');
    titleSteps([TITLES.login]).then(showLogin);
    return true;
  }

  // A new start without a login (and so without the kept chats), under the same page name.
  function reset() {
    localStorage.removeItem(LOGIN_KEY);
    const name = params.get('page');
    location.replace(location.pathname + '?login=0' + (name ? '&page=' + encodeURIComponent(name) : ''));
  }

  // ---------------------------------------------------------------- rendering for a person

  let renderPending = false;
  let selectedChat = '';

  function renderSoon() {
    if (renderPending) return;
    renderPending = true;
    setTimeout(() => {
      renderPending = false;
      render();
    }, 0);
  }

  function render() {
    if (document.getElementById('chat-view').hidden) return;
    document.getElementById('me-box').textContent = Conn.pushname + ' \u2014 ' + userPart(Conn.me);
    const list = document.getElementById('chat-list');
    list.replaceChildren();
    const chats = Chat.getModelsArray().sort((a, b) => b.t - a.t);
    for (const chat of chats) {
      const li = document.createElement('li');
      li.className = chat.id._serialized === selectedChat ? 'active' : '';
      const name = document.createElement('span');
      name.textContent = chat.name || userPart(chat.id._serialized);
      li.append(name);
      if (chat.unreadCount > 0) {
        const badge = document.createElement('span');
        badge.className = 'badge';
        badge.textContent = String(chat.unreadCount);
        li.append(badge);
      }
      li.addEventListener('click', () => {
        selectedChat = chat.id._serialized;
        render();
      });
      list.append(li);
    }
    const chat = Chat.get(selectedChat);
    document.getElementById('chat-title').textContent = chat ? chat.name || selectedChat : 'Selecione uma conversa';
    const messages = document.getElementById('message-list');
    messages.replaceChildren();
    if (!chat) return;
    for (const m of chat.msgs.slice(-100)) {
      const li = document.createElement('li');
      li.className = m.self === 'out' ? 'out' : 'in';
      const meta = document.createElement('span');
      meta.className = 'meta';
      meta.textContent = m.type + (m.isGroupMsg && m.self !== 'out' ? ' \u2014 ' + m.notifyName : '');
      const text = document.createElement('span');
      text.textContent = m.type === 'chat' || m.type === 'vcard' ? m.body : m.caption || m.filename || m.loc || '[' + m.type + ']';
      li.append(meta, text);
      messages.append(li);
    }
  }

  function updatePanel() {
    const state = !Conn.loggedIn ? 'aguardando leitura' : Conn.connected ? 'conectado' : 'sem conexão';
    document.getElementById('sim-state').textContent = state;
    const from = document.getElementById('sim-from');
    const current = from.value;
    from.replaceChildren();
    const ids = Contact.getModelsArray().filter((c) => !c.isMe).map((c) => [c.id._serialized, c.name || c.pushname]);
    GroupMetadata.getModelsArray()
      .filter((g) => GroupUtils.isMember(g))
      .forEach((g) => ids.push([g.id._serialized, g.subject]));
    for (const [id, label] of ids) {
      const opt = document.createElement('option');
      opt.value = id;
      opt.textContent = label;
      from.append(opt);
    }
    if (current) from.value = current;
  }

  function wirePanel() {
    const actions = {
      scan,
      deliver: () => {
        const type = document.getElementById('sim-type').value;
        const body = document.getElementById('sim-body').value;
        incoming(type, document.getElementById('sim-from').value, type === 'chat' || body ? body : undefined);
      },
      drop: dropConnection,
      restore: restoreConnection,
      phoneLogout: logoutFromPhone,
      reset,
    };
    document.getElementById('sim-panel').addEventListener('click', (ev) => {
      const name = ev.target && ev.target.dataset ? ev.target.dataset.sim : '';
      if (name && actions[name]) actions[name]();
    });
    document.getElementById('qr-renew').addEventListener('click', () => renewQr());
  }

  // ---------------------------------------------------------------- steady traffic

  // A clock that keeps its pace while the page is hidden (the bot's browser always is): a
  // worker's timer is not held back as the page's own timers are.
  // Returns the function that stops it.
  function every(ms, fn) {
    try {
      const source = 'setInterval(function () { postMessage(0); }, ' + ms + ');';
      const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      const worker = new Worker(url);
      URL.revokeObjectURL(url);
      worker.onmessage = fn;
      return () => worker.terminate();
    } catch (e) {
      // no worker in this page: its own timer
    }
    const timer = setInterval(fn, ms);
    return () => clearInterval(timer);
  }

  // Incoming traffic of every kind: the message types in turn, from each contact and the
  // group in turn (9 types and 4 senders, so every pair comes round), text messages
  // alternating between a greeting the auto-reply answers and the default text.
  const TRAFFIC_FROM = ['5511987654321@c.us', '5521912345678@c.us', '5531998765432@c.us', '120363000000000001@g.us'];
  let trafficCount = 0;

  let stopTraffic = null;
  let trafficEvery = 0;

  // One incoming message every PMs milliseconds (at least 100) once logged in; 0 stops.
  function incomingEvery(ms) {
    if (stopTraffic) stopTraffic();
    stopTraffic = null;
    trafficEvery = Number(ms) > 0 ? Math.max(100, Number(ms)) : 0;
    if (trafficEvery > 0) stopTraffic = every(trafficEvery, deliverNext);
    return trafficEvery;
  }

  function deliverNext() {
    if (!Conn.loggedIn || !Conn.connected) return;
    const n = trafficCount;
    trafficCount += 1;
    const type = MESSAGE_TYPES[n % MESSAGE_TYPES.length];
    const from = TRAFFIC_FROM[n % TRAFFIC_FROM.length];
    const greeting = Math.floor(n / MESSAGE_TYPES.length) % 2 === 0;
    incoming(type, from, type === 'chat' && greeting ? 'bom dia' : undefined);
  }

  // ---------------------------------------------------------------- test API

  // The journal keeps the latest calls only: a long session of a person sending pictures
  // would otherwise hold every picture's data in memory.
  function record(fn, args) {
    const entry = { fn, args: Array.from(args) };
    const text = entry.args.reduce((n, a) => n + (typeof a === 'string' ? a.length : 0), 0);
    calls.push(entry);
    callTexts.push(text);
    journalText += text;
    let drop = 0;
    while (calls.length - drop > 1 && (calls.length - drop > JOURNAL_LIMIT || journalText > JOURNAL_TEXT_LIMIT)) {
      journalText -= callTexts[drop];
      drop += 1;
    }
    if (drop > 0) {
      calls.splice(0, drop);
      callTexts.splice(0, drop);
    }
  }

  function clearJournal() {
    calls.length = 0;
    callTexts.length = 0;
    journalText = 0;
  }

  function snapshot() {
    return {
      loggedIn: Conn.loggedIn,
      connected: Conn.connected,
      me: Conn.me,
      pushname: Conn.pushname,
      status: Conn.status,
      battery: Conn.battery,
      contacts: Contact.getModelsArray().map((c) => ({ id: c.id._serialized, name: c.name, pushname: c.pushname })),
      groups: GroupMetadata.getModelsArray()
        .filter((g) => GroupUtils.isMember(g))
        .map((g) => ({
          id: g.id._serialized,
          name: g.subject,
          participants: g.participants.map((p) => p.id._serialized),
          admins: g.participants.filter((p) => p.isAdmin).map((p) => p.id._serialized),
          inviteCode: g.inviteCode,
        })),
      chats: Chat.getModelsArray().map((c) => ({ id: c.id._serialized, unread: c.unreadCount, messages: c.msgs.length })),
    };
  }

  window.__nuntioSim = {
    calls,
    record,
    callsOf: (fn) => calls.filter((c) => c.fn === fn).map((c) => c.args),
    clearCalls: clearJournal,
    scan,
    deliver: (type, from, body, opts) => incoming(type, from, body, opts),
    dropConnection,
    restoreConnection,
    logoutFromPhone,
    renewQr,
    qrCount: () => qrCount,
    // The text the login code on show carries; empty once logged in.
    qrText: () => qrText,
    state: snapshot,
    // Incoming messages the steady traffic (incomingEvery) has delivered.
    trafficCount: () => trafficCount,
    incomingEvery,
    // The name the page takes controls under (see control over loopback).
    pageName: () => PAGE_NAME,
    setBattery: (level) => { Conn.battery = Number(level); },
    reset,
    messageTypes: MESSAGE_TYPES.slice(),
  };

  // ---------------------------------------------------------------- control over loopback

  // Served by the simulator's own server (simulator/serve or nuntio_simserver), the page
  // takes controls from it: a program without a screen or DevTools plays the phone with
  // plain HTTP requests (simulator/README.md lists them). The page asks for the next
  // control with a request the server holds until one comes (no timer, so a hidden page
  // is as quick as a shown one), runs it and posts its result back. A page is named by
  // ?page=NAME, else by a name kept for its tab across reloads.
  const PAGE_NAME = (() => {
    if (params.get('page')) return params.get('page');
    try {
      const kept = sessionStorage.getItem('nuntioSim.page');
      if (kept) return kept;
      const made = 'p' + hexId(4).toLowerCase();
      sessionStorage.setItem('nuntioSim.page', made);
      return made;
    } catch (e) {
      return 'p' + hexId(4).toLowerCase();
    }
  })();

  function arg(args, name, fallback) {
    return args && args[name] !== undefined && args[name] !== null ? args[name] : fallback;
  }

  // Each control: its arguments (an object) to a result or a promise of one.
  const CONTROLS = {
    scan: () => scan(),
    // Settles once the message is kept, so a host killed after the answer cannot lose it.
    deliver: (a) => {
      const id = incoming(arg(a, 'type', 'chat'), arg(a, 'from', ''), arg(a, 'body', undefined), {
        author: arg(a, 'author', undefined),
        fromMe: Boolean(arg(a, 'fromMe', false)),
        lat: arg(a, 'lat', undefined),
        lng: arg(a, 'lng', undefined),
      });
      return lastIncoming.kept.then(() => id);
    },
    dropConnection: () => dropConnection(),
    restoreConnection: () => restoreConnection(),
    logoutFromPhone: () => logoutFromPhone(),
    renewQr: () => renewQr(),
    qrText: () => qrText,
    qrCount: () => qrCount,
    incomingEvery: (a) => incomingEvery(arg(a, 'ms', 0)),
    trafficCount: () => trafficCount,
    setBattery: (a) => {
      Conn.battery = Number(arg(a, 'level', Conn.battery));
      return Conn.battery;
    },
    state: () => snapshot(),
    calls: (a) => (arg(a, 'fn', '') ? calls.filter((c) => c.fn === a.fn).map((c) => c.args) : calls.slice()),
    clearCalls: () => {
      clearJournal();
      return true;
    },
    // Answered first: the page then loads anew without a login.
    reset: () => {
      setTimeout(reset, 50);
      return true;
    },
  };

  function controlUrl(path) {
    return new URL('sim/' + path + '?page=' + encodeURIComponent(PAGE_NAME), location.href).href;
  }

  async function runControl(cmd) {
    const fn = CONTROLS[cmd.control];
    if (!fn) throw new Error('unknown control: ' + cmd.control);
    const value = await fn(cmd.args || {});
    return value === undefined ? null : value;
  }

  async function listen() {
    if (!/^https?:$/.test(location.protocol)) return;
    let failures = 0;
    for (;;) {
      let res;
      try {
        res = await fetch(controlUrl('next'), { cache: 'no-store' });
      } catch (e) {
        res = null;
      }
      if (res && res.status === 404) return; // a server without controls
      if (!res || (res.status !== 200 && res.status !== 204)) {
        failures += 1;
        await new Promise((resolve) => setTimeout(resolve, Math.min(5000, 200 * failures)));
        continue;
      }
      failures = 0;
      if (res.status === 204) continue;
      let cmd;
      try {
        cmd = await res.json();
      } catch (e) {
        continue;
      }
      let reply;
      try {
        reply = { id: cmd.id, result: await runControl(cmd) };
      } catch (e) {
        reply = { id: cmd.id, error: String((e && e.message) || e) };
      }
      try {
        await fetch(controlUrl('done'), { method: 'POST', body: JSON.stringify(reply), cache: 'no-store' });
      } catch (e) {
        // the server is gone: the next request finds out
      }
    }
  }

  // ---------------------------------------------------------------- start-up

  function start() {
    if (params.get('login') === '0') localStorage.removeItem(LOGIN_KEY);
    if (params.get('login') === '1' && !localStorage.getItem(LOGIN_KEY)) storeLogin();
    // A later reload (the logout command reloads) must not apply the parameter again.
    if (params.has('login')) {
      params.delete('login');
      const rest = params.toString();
      history.replaceState(null, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
    }
    seed();
    wirePanel();
    let stored = null;
    try {
      stored = JSON.parse(localStorage.getItem(LOGIN_KEY) || 'null');
    } catch (e) {
      stored = null;
    }
    // incomingEvery=MS: once logged in, one incoming message every MS milliseconds (at least
    // 100), for runs that keep a host busy for a long time.
    if (Number(params.get('incomingEvery') || 0) > 0) incomingEvery(params.get('incomingEvery'));
    const qrEvery = Number(params.get('qrEvery') || 0);
    if (qrEvery > 0) setInterval(renewQr, Math.max(500, qrEvery));
    // autoScan=N: the phone scans the code N seconds after it is shown, once per page
    // load. For the modes whose host hides the page and its control bar.
    const autoScan = Number(params.get('autoScan') || 0);
    if (autoScan > 0) {
      let tries = 0;
      const timer = setInterval(() => {
        tries += 1;
        if (scan() || Conn.loggedIn || tries > 120) clearInterval(timer);
      }, Math.max(1, autoScan) * 1000);
    }
    const loggedIn = Boolean(stored && stored.me);
    if (loggedIn) {
      Conn.loggedIn = true;
      Conn.connected = true;
      Conn.serverToken = stored.serverToken || base64(randomBytes(24));
    }
    keptReady = restoreKept(loggedIn);
    if (loggedIn) {
      titleSteps([TITLES.loading, TITLES.sync, TITLES.chats, TITLES.ready]).then(showChats);
    } else {
      titleSteps([TITLES.loading, TITLES.login]).then(showLogin);
    }
    updatePanel();
    listen();
  }

  start();
})();
