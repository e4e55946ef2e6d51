// A loopback stand-in for the account service (the hosted auth server and the
// REST interface over its database), speaking what supabase-js v2 sends:
//   POST /auth/v1/signup                          sign-up, with or without e-mail confirmation
//   POST /auth/v1/token?grant_type=password       password sign-in
//   POST /auth/v1/token?grant_type=refresh_token  refresh of a stored session
//   POST /auth/v1/logout?scope=...                sign-out
//   GET  /rest/v1/usage_stats?select=..&col=eq.v  the usage table, one object with
//                                                 Accept: application/vnd.pgrst.object+json
// Every request must carry the project's anonymous key as `apikey`; table reads
// only see the rows of the user whose access token they carry. Answers use the
// services' own JSON error shapes, and CORS is answered as the hosted service
// does, since the pages call it from another origin.
//
// A test can make one route answer differently with setRule(route, rule), where
// route is one of 'signup', 'password', 'refresh_token', 'logout', 'usage_stats'
// and rule is { status, body } (a JSON answer), { drop: true } (the connection is
// cut) or null (back to normal).
//
// Run alone (`node tests/fakes/account_service.mjs [port] [--no-confirm]`) it prints its URL and
// anonymous key, then one line per request, and serves until stopped.
import http from 'node:http';
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';

const API_VERSION = '2024-01-01';
const ACCESS_TOKEN_SECONDS = 3600;

function base64url(data) {
  return Buffer.from(data).toString('base64url');
}

// onRequest, if given, sees each request's record as it arrives.
export async function startAccountService({ port = 0, onRequest = null } = {}) {
  const secret = crypto.randomBytes(32);
  const sign = (claims) => {
    const head = base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
    const body = base64url(JSON.stringify(claims));
    const mac = crypto.createHmac('sha256', secret).update(`${head}.${body}`).digest('base64url');
    return `${head}.${body}.${mac}`;
  };
  const anonKey = sign({ iss: 'supabase', ref: 'loopback', role: 'anon', iat: 1700000000, exp: 2000000000 });

  let state;
  function reset() {
    state = {
      confirmEmail: true,
      accessSeconds: ACCESS_TOKEN_SECONDS,
      clock: Date.now, // the service's time in milliseconds, for token lifetimes
      users: new Map(), // e-mail → { id, email, password, confirmed, created_at }
      accessTokens: new Map(), // token → user
      refreshTokens: new Map(), // token → user
      usage: [], // rows of usage_stats
      rules: {},
      requests: [],
    };
  }
  reset();

  function addUser({ email, password, confirmed = true }) {
    const user = {
      id: crypto.randomUUID(),
      email,
      password,
      confirmed,
      created_at: new Date().toISOString(),
    };
    state.users.set(email, user);
    return user;
  }

  function publicUser(user) {
    const at = user.confirmed ? user.created_at : null;
    return {
      id: user.id,
      aud: 'authenticated',
      role: 'authenticated',
      email: user.email,
      email_confirmed_at: at,
      confirmed_at: at,
      phone: '',
      app_metadata: { provider: 'email', providers: ['email'] },
      user_metadata: {},
      identities: [],
      created_at: user.created_at,
      updated_at: user.created_at,
      is_anonymous: false,
    };
  }

  function issueSession(user) {
    const now = Math.floor(state.clock() / 1000);
    const expiresAt = now + state.accessSeconds;
    const accessToken = sign({
      aud: 'authenticated',
      sub: user.id,
      email: user.email,
      role: 'authenticated',
      iat: now,
      exp: expiresAt,
      session_id: crypto.randomUUID(),
    });
    const refreshToken = crypto.randomBytes(12).toString('hex');
    state.accessTokens.set(accessToken, user);
    state.refreshTokens.set(refreshToken, user);
    return {
      access_token: accessToken,
      token_type: 'bearer',
      expires_in: state.accessSeconds,
      expires_at: expiresAt,
      refresh_token: refreshToken,
      user: publicUser(user),
    };
  }

  function send(response, status, body, headers = {}) {
    const text = body === undefined ? '' : JSON.stringify(body);
    response.writeHead(status, {
      ...headers,
      ...(text ? { 'Content-Type': headers['Content-Type'] ?? 'application/json; charset=utf-8' } : {}),
    });
    response.end(text);
  }

  const authError = (code, message) => ({ code, message });

  function bearerUser(request) {
    const match = /^Bearer (.+)$/.exec(request.headers.authorization ?? '');
    return match ? state.accessTokens.get(match[1]) ?? null : null;
  }

  function handleAuth(route, request, body, response) {
    const reply = (status, payload) => send(response, status, payload, { 'X-Supabase-Api-Version': API_VERSION });
    switch (route) {
      case 'signup': {
        const { email, password } = body;
        if (typeof email !== 'string' || typeof password !== 'string')
          return reply(400, authError('validation_failed', 'Signup requires a valid password'));
        if (password.length < 6)
          return reply(422, authError('weak_password', 'Password should be at least 6 characters.'));
        if (state.users.has(email)) return reply(422, authError('user_already_exists', 'User already registered'));
        const user = addUser({ email, password, confirmed: !state.confirmEmail });
        // Awaiting confirmation, the service answers with the bare user.
        return state.confirmEmail ? reply(200, publicUser(user)) : reply(200, issueSession(user));
      }
      case 'password': {
        const user = state.users.get(body.email);
        if (!user || user.password !== body.password)
          return reply(400, authError('invalid_credentials', 'Invalid login credentials'));
        if (!user.confirmed) return reply(400, authError('email_not_confirmed', 'Email not confirmed'));
        return reply(200, issueSession(user));
      }
      case 'refresh_token': {
        const user = state.refreshTokens.get(body.refresh_token);
        if (!user)
          return reply(400, authError('refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found'));
        state.refreshTokens.delete(body.refresh_token);
        return reply(200, issueSession(user));
      }
      case 'logout': {
        const match = /^Bearer (.+)$/.exec(request.headers.authorization ?? '');
        if (!match || !state.accessTokens.has(match[1]))
          return reply(401, authError('bad_jwt', 'invalid JWT: unable to parse or verify signature'));
        const user = state.accessTokens.get(match[1]);
        for (const tokens of [state.accessTokens, state.refreshTokens])
          for (const [token, owner] of tokens) if (owner === user) tokens.delete(token);
        response.writeHead(204, { 'X-Supabase-Api-Version': API_VERSION });
        return response.end();
      }
    }
    return reply(404, authError('not_found', 'Not found'));
  }

  // The table read: `select` of columns, `eq` filters, and one object when asked.
  function handleTable(url, request, response) {
    const problem = (status, code, message, details = null) =>
      send(response, status, { code, details, hint: null, message });
    const user = bearerUser(request);
    if (!user) return problem(401, 'PGRST301', 'No suitable key or wrong key type');

    const columns = (url.searchParams.get('select') ?? '*').split(',').map((c) => c.trim());
    let rows = state.usage.filter((row) => row.user_id === user.id);
    for (const [key, value] of url.searchParams) {
      if (key === 'select') continue;
      if (!value.startsWith('eq.')) return problem(400, 'PGRST100', `unexpected filter "${value}"`);
      const wanted = value.slice(3);
      rows = rows.filter((row) => String(row[key]) === wanted);
    }
    const shaped = rows.map((row) =>
      columns.includes('*') ? row : Object.fromEntries(columns.map((c) => [c, row[c]])),
    );
    const contentRange = { 'Content-Range': shaped.length ? `0-${shaped.length - 1}/*` : '*/0' };
    if ((request.headers.accept ?? '').includes('application/vnd.pgrst.object+json')) {
      if (shaped.length !== 1)
        return problem(
          406,
          'PGRST116',
          'Cannot coerce the result to a single JSON object',
          `The result contains ${shaped.length} rows`,
        );
      return send(response, 200, shaped[0], {
        ...contentRange,
        'Content-Type': 'application/vnd.pgrst.object+json; charset=utf-8',
      });
    }
    return send(response, 200, shaped, contentRange);
  }

  function routeOf(method, url) {
    if (method === 'POST' && url.pathname === '/auth/v1/signup') return 'signup';
    if (method === 'POST' && url.pathname === '/auth/v1/token') {
      const grant = url.searchParams.get('grant_type');
      return grant === 'password' || grant === 'refresh_token' ? grant : null;
    }
    if (method === 'POST' && url.pathname === '/auth/v1/logout') return 'logout';
    if (method === 'GET' && url.pathname === '/rest/v1/usage_stats') return 'usage_stats';
    return null;
  }

  const server = http.createServer((request, response) => {
    // The hosted service answers every origin: the key, not the origin, is the check.
    response.setHeader('Access-Control-Allow-Origin', request.headers.origin ?? '*');
    response.setHeader('Vary', 'Origin');
    response.setHeader('Access-Control-Expose-Headers', 'Content-Range, X-Supabase-Api-Version');
    if (request.method === 'OPTIONS') {
      response.writeHead(204, {
        'Access-Control-Allow-Methods': 'GET, POST, PATCH, PUT, DELETE, OPTIONS',
        'Access-Control-Allow-Headers': request.headers['access-control-request-headers'] ?? '',
        'Access-Control-Max-Age': '600',
      });
      return response.end();
    }

    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const url = new URL(request.url, 'http://127.0.0.1');
      const text = Buffer.concat(chunks).toString('utf8');
      let body = {};
      if (text) {
        try {
          body = JSON.parse(text);
        } catch {
          return send(response, 400, authError('bad_json', 'Could not parse request body as JSON'));
        }
      }
      const route = routeOf(request.method, url);
      state.requests.push({
        route,
        method: request.method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        headers: { ...request.headers },
        body,
      });
      onRequest?.(state.requests.at(-1));

      if (request.headers.apikey !== anonKey)
        return send(response, 401, { message: 'Invalid API key', hint: 'Double check your Supabase `anon` or `service_role` API key.' });
      if (!route) return send(response, 404, authError('not_found', 'Not found'));

      const rule = state.rules[route];
      if (rule?.drop) return request.socket.destroy();
      if (rule) return send(response, rule.status, rule.body, { 'X-Supabase-Api-Version': API_VERSION });
      if (route === 'usage_stats') return handleTable(url, request, response);
      return handleAuth(route, request, body, response);
    });
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const url = `http://127.0.0.1:${server.address().port}`;

  return {
    url,
    anonKey,
    reset,
    // Whether a sign-up waits for the confirmation of the e-mail address (default true).
    set confirmEmail(value) {
      state.confirmEmail = value;
    },
    // Lifetime of new access tokens in seconds, counted from the service's clock
    // (a function giving milliseconds; a test sets it to the page's clock).
    set accessSeconds(value) {
      state.accessSeconds = value;
    },
    set clock(value) {
      state.clock = value;
    },
    addUser,
    // Confirms a pending address, as the link in the confirmation e-mail does.
    confirm(email) {
      state.users.get(email).confirmed = true;
    },
    userId: (email) => state.users.get(email)?.id ?? null,
    addUsage(row) {
      state.usage.push(row);
    },
    setRule(route, rule) {
      state.rules[route] = rule;
    },
    // Requests received (CORS preflights left out), optionally of one route.
    requests: (route) => state.requests.filter((r) => route === undefined || r.route === route),
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const service = await startAccountService({
    port: Number(process.argv[2] ?? 0),
    onRequest: (r) => console.log(`${r.method} ${r.path} ${new URLSearchParams(r.query)} origin=${r.headers.origin ?? '-'}`),
  });
  if (process.argv.includes('--no-confirm')) service.confirmEmail = false;
  console.log(`account service on ${service.url}`);
  console.log(`anonymous key ${service.anonKey}`);
}
