// DOM helpers. Everything from the gateway, a session or a message becomes a text node:
// no string is ever parsed as markup (the page's policy enforces it with Trusted Types).

import { t } from './i18n.js';

// A new element: props are properties (text, className, hidden, …), attrs under
// props.attrs, dataset under props.data, listeners under props.on; children are nodes
// or strings (made text nodes).
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  const { attrs, data, on, text, ...rest } = props;
  Object.assign(node, rest);
  if (text !== undefined) node.textContent = String(text);
  for (const [k, v] of Object.entries(attrs || {})) if (v !== undefined && v !== null) node.setAttribute(k, String(v));
  for (const [k, v] of Object.entries(data || {})) node.dataset[k] = String(v);
  for (const [k, v] of Object.entries(on || {})) node.addEventListener(k, v);
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

// Asks PQuestion in the page's dialog; resolves true when confirmed. Escape cancels.
export function confirmAction(question) {
  const dialog = document.getElementById('confirm');
  document.getElementById('confirm-text').textContent = question;
  return new Promise((resolve) => {
    const done = () => {
      dialog.removeEventListener('close', done);
      resolve(dialog.returnValue === 'yes');
    };
    dialog.returnValue = '';
    dialog.addEventListener('close', done);
    dialog.showModal();
    document.getElementById('confirm-no').focus();
  });
}

// Shows a line in the page's status region (read out by screen readers).
export function say(text, isError = false) {
  const region = document.getElementById('status-line');
  region.textContent = text;
  region.classList.toggle('error', isError);
}

export function sayFailure(error) {
  say(t('failed', error && error.message ? error.message : String(error)), true);
}

export function formatBytes(bytes, lang) {
  if (bytes === null || bytes === undefined) return '—';
  return new Intl.NumberFormat(lang, { maximumFractionDigits: 0 }).format(bytes / (1024 * 1024)) + ' MiB';
}

export function formatTime(iso, lang) {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? String(iso) : d.toLocaleTimeString(lang, { hour12: false });
}
