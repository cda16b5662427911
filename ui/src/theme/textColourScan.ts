// Finds every colour the interface draws text in by reading its sources: the
// `color` of style sheets, and in code the `color` of style objects (in a
// `style` attribute, typed as a style, or assigned to an element's style), of
// `.style.color`, of `setProperty('color', …)` and the fill of SVG text,
// followed back through constants, colour tables, props, parameters and small
// functions to the strings they are written as. Each comes with the fill it is
// drawn on when the same rule or style (or an element around it) paints one.
// Text faded by opacity is read as faded: its colour (its own, else the
// text colour it inherits) laid over its surface at that opacity; an
// inactive control (disabled) and a keyframe of an animation are left out.
// What cannot be followed is reported, so that a colour computed at run time
// fails the test rather than passing unmeasured.
import ts from 'typescript';
import { withoutComments, type ThemeName } from './contrast';

export interface Where { file: string; line: number }

/** One colour text is drawn in. */
export interface TextColour extends Where {
  /** the value as written: a literal or a `var()` reference, with its fallback */
  value: string;
  /** where it is drawn: the rule's selector, or the element or object the style belongs to */
  place: string;
  /** the file and line that draw it, when the value is written elsewhere (a table, a constant) */
  drawn: Where;
  /** the backgrounds the same rule or style object (else the nearest element around it that paints
   *  one) paints behind it, as written */
  fills: Fill[];
  /** the one theme it is drawn in, when it comes from a table with a value per theme */
  theme?: ThemeName;
  /** drawn large (24px, or bold from 18.66px) by the same rule or style object, so it reads at 3:1 */
  large?: true;
  /** faded to this opacity (below 1) by the same rule or style object */
  opacity?: number;
  /** where the opacity is written, when that is not where the colour is */
  fadedAt?: Where;
  /** the rule or style object fades text it does not colour itself: `value` is the inherited text colour */
  inherited?: true;
}

/** The text colour a faded element inherits unless its own rule or style sets one. */
export const INHERITED_TEXT = 'var(--text)';

/** An opacity as written (0.55, .55, 55%), when it fades what it holds without hiding it. */
export function fadeOf(value: string | number | undefined): number | undefined {
  const text = String(value ?? '').replace(/!important\s*$/i, '').trim();
  const m = /^([\d.]+)(%?)$/.exec(text);
  if (!m) return undefined;
  const v = Number(m[1]) / (m[2] ? 100 : 1);
  return Number.isFinite(v) && v > 0 && v < 1 ? v : undefined;
}

/** Selectors of inactive controls, whose text need not read. */
const INACTIVE = /:disabled|\[disabled\]|\.disabled\b|\[aria-disabled/;

/** Whether a font size and weight, as written, make large text. */
export function isLarge(size: string | number | undefined, weight: string | number | undefined): boolean {
  const px = typeof size === 'number' ? size : /^\s*([\d.]+)px\s*$/.exec(size ?? '')?.[1];
  if (px === undefined) return false;
  const bold = /^\s*(bold|bolder|[789]00)\s*$/.test(String(weight ?? ''));
  return Number(px) >= 24 || (bold && Number(px) >= 18.66);
}

export interface Fill { value: string; theme?: ThemeName }

export interface Unresolved extends Where {
  /** the expression's text */
  expr: string;
  why: string;
}

const COLOR_DECL = /(?<![\w-])color\s*:\s*([^;}]+)/g;
const OPACITY_DECL = /(?<![\w-])opacity\s*:\s*([^;}]+)/;
const FILL_DECL = /(?<![\w-])background(?:-color)?\s*:\s*([^;}]+)/g;

function lineAt(text: string, offset: number): number {
  let line = 1;
  for (let i = 0; i < offset; i++) if (text.charCodeAt(i) === 10) line++;
  return line;
}

/** The `color` declarations of a style sheet, each with the selector of its rule; a rule that fades
 *  what it holds by opacity without colouring it adds the inherited text colour at that opacity. */
export function scanCss(file: string, text: string): TextColour[] {
  const css = withoutComments(text);
  const found: TextColour[] = [];
  // the open blocks; a declaration belongs to the innermost
  const stack: { selector: string; colours: TextColour[]; fills: Fill[]; font: { size?: string; weight?: string };
    opacity?: { value: string; line: number } }[] = [];
  let start = 0;
  for (let i = 0; i < css.length; i++) {
    const ch = css[i];
    if (ch !== '{' && ch !== '}' && ch !== ';') continue;
    const chunk = css.slice(start, i);
    const block = stack[stack.length - 1];
    if (ch === '{') {
      stack.push({ selector: chunk.trim().replace(/\s+/g, ' '), colours: [], fills: [], font: {} });
    } else if (block) {
      for (const m of chunk.matchAll(COLOR_DECL)) {
        const line = lineAt(css, start + m.index);
        block.colours.push({ file, line, value: m[1].trim(), place: block.selector, drawn: { file, line }, fills: block.fills });
      }
      for (const m of chunk.matchAll(FILL_DECL)) block.fills.push({ value: m[1].trim() });
      block.font.size = /(?<![\w-])font-size\s*:\s*([^;}]+)/.exec(chunk)?.[1] ?? block.font.size;
      block.font.weight = /(?<![\w-])font-weight\s*:\s*([^;}]+)/.exec(chunk)?.[1] ?? block.font.weight;
      const fade = OPACITY_DECL.exec(chunk);
      if (fade) block.opacity = { value: fade[1].trim(), line: lineAt(css, start + fade.index) };
      if (ch === '}') {
        const done = stack.pop()!;
        const large = isLarge(done.font.size, done.font.weight);
        // a keyframe of an animation passes; an inactive control need not read
        const animated = stack.some((b) => b.selector.startsWith('@keyframes'));
        const opacity = animated || INACTIVE.test(done.selector) ? undefined : fadeOf(done.opacity?.value);
        const colours = done.colours.length || opacity === undefined ? done.colours
          : [{ file, line: done.opacity!.line, value: INHERITED_TEXT, place: done.selector, drawn: { file, line: done.opacity!.line },
            fills: done.fills, inherited: true as const }];
        found.push(...colours.map((c) => ({ ...c, ...(large ? { large: true as const } : {}), ...(opacity !== undefined ? { opacity } : {}) })));
      }
    }
    start = i + 1;
  }
  return found;
}

type Val =
  | { k: 'str'; text: string; node: ts.Node; theme?: ThemeName }
  | { k: 'obj'; node: ts.ObjectLiteralExpression; theme?: ThemeName }
  | { k: 'arr'; node: ts.ArrayLiteralExpression }
  /** the items pushed onto an array after it was made */
  | { k: 'items'; nodes: ts.Expression[] }
  | { k: 'none' }
  /** a number written out (an opacity) */
  | { k: 'num'; value: number; node: ts.Node }
  | { k: 'unknown'; node: ts.Node; why: string };

type FunctionNode = ts.FunctionDeclaration | ts.FunctionExpression | ts.ArrowFunction | ts.MethodDeclaration;

function skipOuter(e: ts.Expression): ts.Expression {
  while (ts.isParenthesizedExpression(e) || ts.isAsExpression(e) || ts.isNonNullExpression(e)
    || ts.isSatisfiesExpression(e) || ts.isTypeAssertionExpression(e)) e = e.expression;
  return e;
}

function nameText(name: ts.PropertyName | ts.BindingName): string | undefined {
  if (ts.isIdentifier(name) || ts.isStringLiteral(name) || ts.isNumericLiteral(name) || ts.isPrivateIdentifier(name)) return name.text;
  return undefined;
}

/** The style objects' own types: React's, the DOM's, and the code editor's style specs. */
function isStyleType(t: ts.Type | undefined): boolean {
  if (!t) return false;
  // a style type is named by its own symbol, or (a type literal, such as an editor theme's) by its alias
  return (t.isUnion() ? t.types : [t]).some((x) => (x.getProperty('backgroundColor') && x.getProperty('color'))
    || [x.getSymbol()?.getName(), x.aliasSymbol?.getName()].some((name) => name === 'TagStyle' || name === 'StyleSpec'));
}

const ARRAY_CALLBACKS = new Set(['map', 'flatMap', 'forEach', 'filter', 'find', 'findLast', 'some', 'every']);

/** Whether an object literal holds one value per theme. */
function isPerTheme(obj: ts.ObjectLiteralExpression): boolean {
  const keys = obj.properties.map((p) => (p.name ? nameText(p.name) : undefined)).sort();
  return keys.length === 2 && keys[0] === 'dark' && keys[1] === 'light';
}

/** Values marked as drawn in one theme only. */
function tagged(vals: Val[], theme: ThemeName | undefined): Val[] {
  if (!theme) return vals;
  return vals.map((v) => ((v.k === 'str' || v.k === 'obj') && !v.theme ? { ...v, theme } : v));
}

/** Whether an object literal is (part of) an attribute of a DOM element, so typed by the DOM's types, never by the sources'. */
function typedByDom(obj: ts.Node): boolean {
  let n = obj;
  while (ts.isObjectLiteralExpression(n.parent) || ts.isPropertyAssignment(n.parent) || ts.isParenthesizedExpression(n.parent)
    || ts.isConditionalExpression(n.parent) || ts.isBinaryExpression(n.parent) || ts.isSpreadAssignment(n.parent)) n = n.parent;
  if (!ts.isJsxExpression(n.parent) || !ts.isJsxAttribute(n.parent.parent)) return false;
  const tag = n.parent.parent.parent.parent.tagName;
  return ts.isIdentifier(tag) && /^[a-z]/.test(tag.text);
}

/** Follows expressions back to the values written in the sources. */
class Follower {
  // Writes, calls and assignments are gathered by name as the files are
  // read and matched to declarations only when a value is followed there:
  // asking the checker about every one of them costs a full type check.
  /** property name → object literal properties, JSX attributes and `x.name = …` that write it */
  private writesByName = new Map<string, ts.Node[]>();
  /** function name → the calls naming it */
  private callsByName = new Map<string, ts.CallExpression[]>();
  /** variable name → the assignments to it */
  private assignsByName = new Map<string, ts.BinaryExpression[]>();

  constructor(private checker: ts.TypeChecker, files: readonly ts.SourceFile[]) {
    const add = <T>(map: Map<string, T[]>, key: string | undefined, n: T) => {
      if (key === undefined) return;
      const list = map.get(key);
      if (list) list.push(n); else map.set(key, [n]);
    };
    const visit = (n: ts.Node): void => {
      if ((ts.isPropertyAssignment(n) || ts.isShorthandPropertyAssignment(n)) && ts.isObjectLiteralExpression(n.parent)) {
        add(this.writesByName, nameText(n.name), n);
      } else if (ts.isJsxAttribute(n) && n.initializer) {
        add(this.writesByName, n.name.getText(), n);
      } else if (ts.isCallExpression(n)) {
        const callee = skipOuter(n.expression);
        add(this.callsByName, ts.isIdentifier(callee) ? callee.text : ts.isPropertyAccessExpression(callee) ? callee.name.text : undefined, n);
      } else if (ts.isBinaryExpression(n) && n.operatorToken.kind === ts.SyntaxKind.EqualsToken) {
        const left = skipOuter(n.left);
        if (ts.isPropertyAccessExpression(left)) add(this.writesByName, left.name.text, n);
        else if (ts.isIdentifier(left)) add(this.assignsByName, left.text, n);
      }
      ts.forEachChild(n, visit);
    };
    files.forEach(visit);
  }

  private targets = new Map<ts.Node, readonly ts.Node[]>();

  /** The property declarations a write writes to. */
  private targetsOf(w: ts.Node): readonly ts.Node[] {
    let known = this.targets.get(w);
    if (known) return known;
    let holder: ts.Node | undefined;
    let key: string | undefined;
    if (ts.isPropertyAssignment(w) || ts.isShorthandPropertyAssignment(w)) [holder, key] = [w.parent, nameText(w.name)];
    if (ts.isJsxAttribute(w)) {
      known = this.propsTypesOf(w.parent.parent.tagName);
    } else if (ts.isBinaryExpression(w)) {
      known = this.symbolOf((skipOuter(w.left) as ts.PropertyAccessExpression).name)?.declarations ?? [];
    } else if (holder && typedByDom(holder)) {
      known = [];
    } else {
      const ctx = holder && key !== undefined ? this.checker.getContextualType(holder as ts.Expression) : undefined;
      known = (ctx ? (ctx.isUnion() ? ctx.types : [ctx]) : []).flatMap((t) => t.getProperty(key!)?.declarations ?? []);
    }
    this.targets.set(w, known);
    return known;
  }

  private propsTypes = new Map<ts.Node, readonly ts.Node[]>();

  /** The declarations of the props types of a component (what a JSX attribute of it writes to is declared in them).
   *  Read from the component's declaration rather than asked of the checker, which would type every element. */
  private propsTypesOf(tag: ts.JsxTagNameExpression): readonly ts.Node[] {
    // the DOM's elements and the libraries' components take no values the sources declare
    if (ts.isIdentifier(tag) && /^[a-z]/.test(tag.text)) return [];
    const sym = this.symbolOf(tag);
    const decl = sym?.declarations?.[0];
    if (!decl || decl.getSourceFile().isDeclarationFile) return [];
    let known = this.propsTypes.get(decl);
    if (known) return known;
    const typeNodes: ts.TypeNode[] = [];
    const fromFunction = (f: ts.Node | undefined) => {
      if (!f) return;
      const e = ts.isExpression(f) ? skipOuter(f) : f;
      if ((ts.isFunctionDeclaration(e) || ts.isArrowFunction(e) || ts.isFunctionExpression(e)) && e.parameters[0]?.type) {
        typeNodes.push(e.parameters[0].type);
      } else if (ts.isCallExpression(e)) {
        // memo(…), forwardRef(…): the component is the wrapped function
        e.typeArguments?.forEach((t) => typeNodes.push(t));
        e.arguments.forEach(fromFunction);
      }
    };
    if (ts.isVariableDeclaration(decl)) {
      if (decl.type) typeNodes.push(decl.type);
      fromFunction(decl.initializer);
    } else fromFunction(decl);
    const found = new Set<ts.Node>();
    const walk = (n: ts.Node, depth: number): void => {
      if (depth > 6 || found.has(n)) return;
      found.add(n);
      if (ts.isTypeReferenceNode(n) || ts.isExpressionWithTypeArguments(n)) {
        const target = this.symbolOf(ts.isTypeReferenceNode(n) ? n.typeName : n.expression);
        for (const d of target?.declarations ?? []) walk(d, depth + 1);
      }
      ts.forEachChild(n, (c) => walk(c, depth));
    };
    typeNodes.forEach((t) => walk(t, 0));
    known = [...found].filter((n) => ts.isPropertySignature(n) || ts.isPropertyDeclaration(n));
    this.propsTypes.set(decl, known);
    return known;
  }

  /** The values written to a property declaration by the sources. */
  private writesTo(d: ts.Declaration): ts.Expression[] {
    const name = ts.getNameOfDeclaration(d);
    const key = name && (ts.isIdentifier(name) || ts.isStringLiteral(name) || ts.isNumericLiteral(name)) ? name.text : undefined;
    return (this.writesByName.get(key ?? '') ?? []).filter((w) => w !== d && this.targetsOf(w).includes(d)).flatMap((w) => {
      if (ts.isPropertyAssignment(w)) return [w.initializer];
      if (ts.isShorthandPropertyAssignment(w)) return [w.name];
      if (ts.isBinaryExpression(w)) return [w.right];
      const init = (w as ts.JsxAttribute).initializer;
      const value = init && ts.isJsxExpression(init) ? init.expression : init;
      return value ? [value] : [];
    });
  }

  /** The calls of a function. */
  private callsOf(fn: ts.Node): ts.CallExpression[] {
    const decl = ts.isFunctionDeclaration(fn) ? fn : ts.isVariableDeclaration(fn.parent) || ts.isPropertyAssignment(fn.parent) ? fn.parent : undefined;
    const key = decl?.name && nameText(decl.name);
    return (this.callsByName.get(key ?? '') ?? []).filter((c) => this.functionsOf(c.expression).includes(fn as FunctionNode));
  }

  /** The items pushed onto an array a variable holds. */
  private pushes?: Map<ts.Node, ts.Expression[]>;

  private pushesTo(d: ts.VariableDeclaration): ts.Expression[] {
    if (!this.pushes) {
      this.pushes = new Map();
      for (const c of this.callsByName.get('push') ?? []) {
        const callee = skipOuter(c.expression);
        if (!ts.isPropertyAccessExpression(callee) || !ts.isIdentifier(callee.expression)) continue;
        for (const decl of this.symbolOf(callee.expression)?.declarations ?? []) {
          this.pushes.set(decl, [...(this.pushes.get(decl) ?? []), ...c.arguments]);
        }
      }
    }
    return this.pushes.get(d) ?? [];
  }

  /** The values assigned to a variable after its declaration. */
  private assignsTo(d: ts.VariableDeclaration): ts.Expression[] {
    const key = ts.isIdentifier(d.name) ? d.name.text : '';
    return (this.assignsByName.get(key) ?? []).filter((a) => this.symbolOf(skipOuter(a.left))?.declarations?.includes(d)).map((a) => a.right);
  }

  private symbols = new Map<ts.Node, ts.Symbol | undefined>();

  private symbolOf(id: ts.Node): ts.Symbol | undefined {
    if (this.symbols.has(id)) return this.symbols.get(id);
    const sym = this.lookUp(id);
    this.symbols.set(id, sym);
    return sym;
  }

  private lookUp(id: ts.Node): ts.Symbol | undefined {
    let sym = ts.isShorthandPropertyAssignment(id.parent) && id.parent.name === id
      ? this.checker.getShorthandAssignmentValueSymbol(id.parent)
      : this.checker.getSymbolAtLocation(id);
    if (sym && sym.flags & ts.SymbolFlags.Alias) sym = this.checker.getAliasedSymbol(sym);
    return sym;
  }

  /** The local functions an expression names. */
  private functionsOf(callee: ts.Expression, throughProps = false, depth = 0): FunctionNode[] {
    const e = skipOuter(callee);
    if (ts.isArrowFunction(e) || ts.isFunctionExpression(e)) return [e];
    if (depth > 8) return [];
    const sym = this.symbolOf(ts.isPropertyAccessExpression(e) ? e.name : e);
    return (sym?.declarations ?? []).flatMap((d): FunctionNode[] => {
      if (ts.isFunctionDeclaration(d) || ts.isMethodDeclaration(d)) return d.body ? [d] : [];
      if ((ts.isVariableDeclaration(d) || ts.isPropertyAssignment(d)) && d.initializer) {
        const init = skipOuter(d.initializer);
        if (ts.isArrowFunction(init) || ts.isFunctionExpression(init)) return [init];
        if (throughProps && ts.isIdentifier(init)) return this.functionsOf(init, true, depth + 1);
      }
      if (ts.isShorthandPropertyAssignment(d) && throughProps) return this.functionsOf(d.name, true, depth + 1);
      // a function held in a property of an interface: the functions written to it
      if (throughProps && (ts.isPropertySignature(d) || ts.isPropertyDeclaration(d) || ts.isMethodSignature(d))) {
        return this.writesTo(d).flatMap((w) => this.functionsOf(w, true, depth + 1));
      }
      return [];
    });
  }

  private memo = new Map<ts.Node, Val[]>();
  private active = new Set<ts.Node>();

  evaluate(expr: ts.Expression): Val[] {
    const e = skipOuter(expr);
    const known = this.memo.get(e);
    if (known) return known;
    // a value defined through itself adds nothing new
    if (this.active.has(e)) return [];
    this.active.add(e);
    const values = this.compute(e);
    this.active.delete(e);
    this.memo.set(e, values);
    return values;
  }

  private compute(e: ts.Expression): Val[] {
    if (ts.isStringLiteral(e) || ts.isNoSubstitutionTemplateLiteral(e)) return [{ k: 'str', text: e.text, node: e }];
    if (ts.isObjectLiteralExpression(e)) return [{ k: 'obj', node: e }];
    if (ts.isArrayLiteralExpression(e)) return [{ k: 'arr', node: e }];
    if (ts.isNumericLiteral(e)) return [{ k: 'num', value: Number(e.text), node: e }];
    if (e.kind === ts.SyntaxKind.NullKeyword || e.kind === ts.SyntaxKind.TrueKeyword || e.kind === ts.SyntaxKind.FalseKeyword
      || (ts.isIdentifier(e) && e.text === 'undefined')) return [{ k: 'none' }];
    if (ts.isTemplateExpression(e)) return [{ k: 'unknown', node: e, why: 'built from parts at run time' }];
    if (ts.isConditionalExpression(e)) return [...this.evaluate(e.whenTrue), ...this.evaluate(e.whenFalse)];
    if (ts.isBinaryExpression(e)) {
      const op = e.operatorToken.kind;
      if (op === ts.SyntaxKind.BarBarToken || op === ts.SyntaxKind.QuestionQuestionToken) {
        return [...this.evaluate(e.left), ...this.evaluate(e.right)];
      }
      // `a && b` draws b or nothing
      if (op === ts.SyntaxKind.AmpersandAmpersandToken || op === ts.SyntaxKind.CommaToken || op === ts.SyntaxKind.EqualsToken) {
        return this.evaluate(e.right);
      }
      return [{ k: 'unknown', node: e, why: 'computed' }];
    }
    if (ts.isIdentifier(e)) return this.evaluateName(e);
    if (ts.isPropertyAccessExpression(e)) return this.member(e.expression, e.name.text, () => this.symbolOf(e.name)?.declarations ?? [], e.name);
    if (ts.isElementAccessExpression(e)) {
      const arg = skipOuter(e.argumentExpression);
      const key = ts.isStringLiteral(arg) || ts.isNumericLiteral(arg) || ts.isNoSubstitutionTemplateLiteral(arg) ? arg.text : undefined;
      return this.member(e.expression, key);
    }
    if (ts.isCallExpression(e)) {
      const callee = skipOuter(e.expression);
      // useMemo(() => value, deps) is its function's value
      if (ts.isIdentifier(callee) && callee.text === 'useMemo' && e.arguments[0]) {
        const fn = skipOuter(e.arguments[0]);
        if (ts.isArrowFunction(fn) || ts.isFunctionExpression(fn)) return this.returns(fn);
      }
      const fns = this.functionsOf(callee, true);
      if (fns.length === 0) return [{ k: 'unknown', node: e, why: 'a call to a function this test cannot read' }];
      return fns.flatMap((fn) => this.returns(fn));
    }
    return [{ k: 'unknown', node: e, why: `a ${ts.SyntaxKind[e.kind]}` }];
  }

  private returns(fn: FunctionNode): Val[] {
    if (!fn.body) return [];
    if (!ts.isBlock(fn.body)) return this.evaluate(fn.body);
    const out: Val[] = [];
    const visit = (n: ts.Node): void => {
      if (ts.isReturnStatement(n)) { if (n.expression) out.push(...this.evaluate(n.expression)); return; }
      if (ts.isFunctionLike(n)) return;
      ts.forEachChild(n, visit);
    };
    visit(fn.body);
    return out;
  }

  private evaluateName(id: ts.Identifier): Val[] {
    const sym = this.symbolOf(id);
    const decls = sym?.declarations ?? [];
    if (decls.length === 0) return [{ k: 'unknown', node: id, why: 'a name this test cannot find' }];
    return decls.flatMap((d): Val[] => {
      if (ts.isVariableDeclaration(d) && ts.isIdentifier(d.name)) {
        const values = [...(d.initializer ? [d.initializer] : []), ...this.assignsTo(d)];
        if (values.length === 0) return [{ k: 'unknown', node: id, why: 'a variable without a value' }];
        const pushed = this.pushesTo(d);
        return [...values.flatMap((v) => this.evaluate(v)), ...(pushed.length ? [{ k: 'items', nodes: pushed } as const] : [])];
      }
      if (ts.isBindingElement(d)) return this.binding(d, id);
      if (ts.isParameter(d)) return this.parameter(d, id);
      if (ts.isPropertyAssignment(d)) return this.evaluate(d.initializer);
      if (ts.isShorthandPropertyAssignment(d)) return this.evaluateName(d.name);
      if (ts.isEnumMember(d) && d.initializer) return this.evaluate(d.initializer);
      return [{ k: 'unknown', node: id, why: `a ${ts.SyntaxKind[d.kind]}` }];
    });
  }

  /** Values written to a property declaration: object literals typed by it, JSX attributes, assignments. */
  private written(decls: readonly ts.Declaration[], at: ts.Node): Val[] {
    const out: Val[] = [];
    let any = false;
    for (const d of decls) {
      if (ts.isPropertyAssignment(d)) { any = true; out.push(...this.evaluate(d.initializer)); continue; }
      if (ts.isShorthandPropertyAssignment(d)) { any = true; out.push(...this.evaluateName(d.name)); continue; }
      if (ts.isBindingElement(d) && d.initializer) out.push(...this.evaluate(d.initializer));
      const values = this.writesTo(d);
      if (values.length) { any = true; values.forEach((v) => out.push(...this.evaluate(v))); }
      if (ts.isPropertyDeclaration(d) && d.initializer) {
        any = true;
        out.push(...this.evaluate(d.initializer));
      }
    }
    return any ? out : [{ k: 'unknown', node: at, why: 'a property no source writes a value to' }];
  }

  private binding(d: ts.BindingElement, at: ts.Node): Val[] {
    const pattern = d.parent;
    const key = ts.isArrayBindingPattern(pattern) ? String(pattern.elements.indexOf(d))
      : nameText(d.propertyName ?? d.name);
    const defaults = d.initializer ? this.evaluate(d.initializer) : [];
    const holder = pattern.parent;
    if (ts.isVariableDeclaration(holder) && holder.initializer) {
      return [...defaults, ...this.member(holder.initializer, key,
        () => (key === undefined ? [] : this.checker.getTypeAtLocation(pattern).getProperty(key)?.declarations ?? []), at)];
    }
    if (ts.isParameter(holder) && key !== undefined) {
      const prop = this.checker.getTypeAtLocation(pattern).getProperty(key);
      if (prop?.declarations?.length) return [...defaults, ...this.written(prop.declarations, at)];
      const fromCalls = this.parameter(holder, at);
      return [...defaults, ...fromCalls.flatMap((v): Val[] => {
        if (v.k === 'obj') return this.property(v.node, key);
        const item = v.k === 'arr' && /^\d+$/.test(key) ? v.node.elements[Number(key)] : undefined;
        return v.k !== 'arr' ? [v] : item && !ts.isSpreadElement(item) ? this.evaluate(item) : [];
      })];
    }
    return [...defaults, { k: 'unknown', node: at, why: 'a nested binding' }];
  }

  private parameter(p: ts.ParameterDeclaration, at: ts.Node): Val[] {
    const fn = p.parent;
    const index = fn.parameters.indexOf(p);
    const calls = this.callsOf(fn);
    const defaults = p.initializer ? this.evaluate(p.initializer) : [];
    // items.map((item) => …): the item is each of the items
    const call = fn.parent;
    if (index === 0 && ts.isCallExpression(call) && call.arguments[0] === fn && ts.isPropertyAccessExpression(call.expression)
      && ARRAY_CALLBACKS.has(call.expression.name.text)) return [...defaults, ...this.member(call.expression.expression, undefined)];
    if (calls.length === 0 && !p.initializer) return [{ k: 'unknown', node: at, why: 'a parameter of a function no source calls directly' }];
    return [...defaults, ...calls.flatMap((c) => (c.arguments[index] ? this.evaluate(c.arguments[index]) : []))];
  }

  /** `holder.key` or `holder[key]` (every value when the key is not written out). */
  private member(holder: ts.Expression, key: string | undefined, decls?: () => readonly ts.Declaration[], at: ts.Node = holder): Val[] {
    const out: Val[] = [];
    let lost: Val | undefined;
    for (const v of this.evaluate(holder)) {
      // a table with a value per theme ({ dark: …, light: … }) read by the theme
      const perTheme = v.k === 'obj' && isPerTheme(v.node);
      if (v.k === 'obj' && perTheme && key === undefined) {
        for (const theme of ['dark', 'light'] as const) out.push(...tagged(this.property(v.node, theme), theme));
      } else if (v.k === 'obj') out.push(...tagged(this.property(v.node, key), perTheme ? key as ThemeName : v.theme));
      else if (v.k === 'arr' || v.k === 'items') {
        const all = v.k === 'arr' ? [...v.node.elements] : v.nodes;
        const items = key === undefined ? all : /^\d+$/.test(key) && v.k === 'arr' ? [all[Number(key)]] : [];
        for (const item of items) {
          if (!item) continue;
          out.push(...(ts.isSpreadElement(item) ? this.member(item.expression, undefined) : this.evaluate(item)));
        }
      } else if (v.k !== 'none' && v.k !== 'num') lost = v.k === 'unknown' ? v : { k: 'unknown', node: holder, why: 'not a table' };
    }
    if (lost) {
      // the holder comes from somewhere this test cannot follow: ask the
      // type checker which property is read and take what is written to it
      const declared = decls?.() ?? [];
      out.push(...(declared.length ? this.written(declared, at) : [lost]));
    }
    return out;
  }

  /** A property of an object literal (every property when no key is given), spreads included. */
  property(obj: ts.ObjectLiteralExpression, key: string | undefined): Val[] {
    const out: Val[] = [];
    for (const p of [...obj.properties].reverse()) {
      if (ts.isSpreadAssignment(p)) {
        // a spread that cannot be followed adds no colour of its own: every
        // object literal that flows into a style is itself found as one
        out.push(...this.member(p.expression, key).filter((v) => v.k !== 'unknown'));
        continue;
      }
      if (!(ts.isPropertyAssignment(p) || ts.isShorthandPropertyAssignment(p))) continue;
      if (key !== undefined && nameText(p.name) !== key) continue;
      out.push(...(ts.isPropertyAssignment(p) ? this.evaluate(p.initializer) : this.evaluateName(p.name)));
      if (key !== undefined) break;
    }
    return out;
  }
}

/** The opacity a style fades its text to, and where that is written. */
interface Fade { value: number; at: Where; node?: ts.Node; inherited?: true }

/** Whether a JSX element is an SVG text element, whose text is drawn in its fill. */
function isSvgText(e: ts.Node): boolean {
  return (ts.isJsxOpeningElement(e) || ts.isJsxSelfClosingElement(e)) && ['text', 'tspan'].includes(e.tagName.getText());
}

/** The value an object literal writes to a property itself (not through a spread). */
function propertyNamed(obj: ts.ObjectLiteralExpression, key: string): ts.Expression | undefined {
  const p = obj.properties.find((q) => q.name !== undefined && nameText(q.name) === key);
  return p && ts.isPropertyAssignment(p) ? skipOuter(p.initializer) : p && ts.isShorthandPropertyAssignment(p) ? p.name : undefined;
}

function where(node: ts.Node, rel: (file: string) => string): Where {
  const sf = node.getSourceFile();
  return { file: rel(sf.fileName), line: sf.getLineAndCharacterOfPosition(node.getStart(sf)).line + 1 };
}

/** The text that names where a style is drawn: its element's opening tag, else its object. */
function placeOf(node: ts.Node): string {
  for (let n: ts.Node | undefined = node; n; n = n.parent) {
    if (ts.isJsxOpeningElement(n) || ts.isJsxSelfClosingElement(n)) return n.getText().replace(/\s+/g, ' ');
    if (ts.isVariableDeclaration(n) || ts.isPropertyAssignment(n) || ts.isFunctionDeclaration(n)) {
      return `${n.name?.getText() ?? ''}: ${node.getText()}`.replace(/\s+/g, ' ');
    }
    if (ts.isStatement(n)) break;
  }
  return node.getText().replace(/\s+/g, ' ');
}

/** The colours text is drawn in by the program's files, and the expressions that could not be followed. */
export function scanProgram(program: ts.Program, files: readonly string[], rel: (file: string) => string):
  { colours: TextColour[]; unresolved: Unresolved[] } {
  const checker = program.getTypeChecker();
  const sources = files.map((f) => program.getSourceFile(f)).filter((s): s is ts.SourceFile => s !== undefined);
  const follow = new Follower(checker, sources);
  const colours = new Map<string, TextColour>();
  const unresolved = new Map<string, Unresolved>();

  const record = (vals: Val[], site: ts.Node, fills: Fill[] = [], large = false, fade?: Fade) => {
    const drawn = where(site, rel);
    for (const v of vals) {
      if (v.k === 'str') {
        const at = where(v.node, rel);
        const c: TextColour = { ...at, value: v.text, place: placeOf(site), drawn, fills,
          ...(v.theme ? { theme: v.theme } : {}), ...(large ? { large: true as const } : {}),
          ...(fade ? { opacity: fade.value, fadedAt: fade.at, ...(fade.inherited ? { inherited: true as const } : {}) } : {}) };
        colours.set(`${at.file}:${at.line}:${v.text}:${v.theme ?? ''}|${drawn.file}:${drawn.line}|${fade?.value ?? 1}`, c);
      } else if (v.k === 'unknown') {
        const at = where(v.node, rel);
        const expr = v.node.getText().replace(/\s+/g, ' ');
        unresolved.set(`${at.file}|${expr}`, { ...at, expr, why: v.why });
      } else if (v.k === 'obj' || v.k === 'arr') {
        const at = where(v.node, rel);
        unresolved.set(`${at.file}|${v.node.getText()}`, { ...at, expr: v.node.getText().replace(/\s+/g, ' '), why: 'not a colour' });
      }
    }
  };

  const fillsOf = (obj: ts.ObjectLiteralExpression): Fill[] => [...follow.property(obj, 'background'), ...follow.property(obj, 'backgroundColor')]
    .flatMap((v) => (v.k === 'str' && !/^(transparent|none|inherit|)$/i.test(v.text.trim()) ? [{ value: v.text, ...(v.theme ? { theme: v.theme } : {}) }] : []));
  /** The background of the nearest element around a JSX element that paints one in its style. */
  const aroundFills = (n: ts.Node): Fill[] => {
    for (let e: ts.Node | undefined = n.parent; e; e = e.parent) {
      // a piece of markup held in a variable is drawn where the variable is placed
      if (ts.isVariableDeclaration(e) && ts.isIdentifier(e.name)) {
        const decl = e;
        const placed = usesOf(decl);
        if (placed.length === 0) break;
        e = placed[0];
        continue;
      }
      // a component's markup ends at the component; a callback's (items.map(…)) goes on into the call's element
      if (ts.isFunctionLike(e) && !ts.isCallExpression(e.parent)) break;
      if (!ts.isJsxElement(e)) continue;
      const style = e.openingElement.attributes.properties.find((a): a is ts.JsxAttribute => ts.isJsxAttribute(a) && a.name.getText() === 'style');
      const expr = style?.initializer && ts.isJsxExpression(style.initializer) ? style.initializer.expression : undefined;
      const fills = expr ? follow.evaluate(expr).flatMap((v) => (v.k === 'obj' ? fillsOf(v.node) : [])) : [];
      if (fills.length) return fills;
    }
    return [];
  };
  /** The places in a file's markup where a variable holding markup is placed: {name}. */
  const uses = new Map<ts.Node, ts.Node[]>();
  const usesOf = (decl: ts.VariableDeclaration): ts.Node[] => {
    const known = uses.get(decl);
    if (known) return known;
    const out: ts.Node[] = [];
    uses.set(decl, out);
    const name = (decl.name as ts.Identifier).text;
    const walk = (n: ts.Node): void => {
      if (ts.isJsxExpression(n) && n.expression && ts.isIdentifier(n.expression) && n.expression.text === name
        && checker.getSymbolAtLocation(n.expression)?.declarations?.includes(decl)) out.push(n);
      ts.forEachChild(n, walk);
    };
    walk(decl.getSourceFile());
    return out;
  };

  // style objects: in a `style` attribute (followed to where they are
  // written) or typed as a style; a style that cannot be followed is left,
  // as every object literal that flows into one is itself one of these
  const styles = new Map<ts.ObjectLiteralExpression, ts.Node>();
  const visit = (n: ts.Node): void => {
    if (ts.isJsxAttribute(n) && n.name.getText() === 'style' && n.initializer && ts.isJsxExpression(n.initializer) && n.initializer.expression) {
      for (const v of follow.evaluate(n.initializer.expression)) if (v.k === 'obj') styles.set(v.node, n);
    } else if (ts.isJsxAttribute(n) && n.name.getText() === 'fill' && n.initializer && isSvgText(n.parent.parent)) {
      // <text fill=…>: a chart's label is drawn in its fill
      const value = ts.isJsxExpression(n.initializer) ? n.initializer.expression : n.initializer;
      if (value) record(follow.evaluate(value), n, aroundFills(n.parent.parent));
    } else if (ts.isObjectLiteralExpression(n) && !styles.has(n)
      && (propertyNamed(n, 'color') !== undefined || propertyNamed(n, 'opacity') !== undefined)
      && isStyleType(checker.getContextualType(n))) {
      styles.set(n, n);
    } else if (ts.isBinaryExpression(n) && n.operatorToken.kind === ts.SyntaxKind.EqualsToken) {
      // el.style.color = …
      const left = skipOuter(n.left);
      if (ts.isPropertyAccessExpression(left) && left.name.text === 'color' && ts.isPropertyAccessExpression(left.expression)
        && left.expression.name.text === 'style') record(follow.evaluate(n.right), n);
    } else if (ts.isCallExpression(n) && n.expression.getText() === 'Object.assign' && n.arguments.length > 1
      && /\.style$/.test(n.arguments[0].getText())) {
      // Object.assign(el.style, …)
      for (const source of n.arguments.slice(1)) for (const v of follow.evaluate(source)) if (v.k === 'obj') styles.set(v.node, n);
    } else if (ts.isCallExpression(n) && ts.isPropertyAccessExpression(n.expression) && n.expression.name.text === 'setProperty'
      && n.arguments.length >= 2 && ts.isStringLiteral(n.arguments[0]) && n.arguments[0].text === 'color') {
      record(follow.evaluate(n.arguments[1]), n);
    }
    ts.forEachChild(n, visit);
  };
  sources.forEach(visit);
  for (const [obj, site] of styles) {
    const colour = propertyNamed(obj, 'color');
    const fill = propertyNamed(obj, 'background') ?? propertyNamed(obj, 'backgroundColor');
    // colour and fill read from the same entry of a table (look.text on
    // look.fill): each entry's colour is drawn on that entry's fill
    if (colour && fill && ts.isPropertyAccessExpression(colour) && ts.isPropertyAccessExpression(fill)
      && colour.expression.getText() === fill.expression.getText()) {
      for (const entry of follow.evaluate(colour.expression)) {
        if (entry.k !== 'obj') { record([entry], site); continue; }
        const fills = tagged(follow.property(entry.node, fill.name.text), entry.theme)
          .flatMap((v) => (v.k === 'str' ? [{ value: v.text, ...(v.theme ? { theme: v.theme } : {}) }] : []));
        record(tagged(follow.property(entry.node, colour.name.text), entry.theme), site, fills);
      }
      continue;
    }
    const own = fillsOf(obj);
    const jsx = ts.isJsxAttribute(site) ? site.parent.parent : undefined;
    if (jsx && isSvgText(jsx)) record(follow.property(obj, 'fill'), site, aroundFills(jsx));
    const literal = (e: ts.Expression | undefined) => (e && (ts.isNumericLiteral(e) ? Number(e.text) : ts.isStringLiteral(e) ? e.text : undefined));
    const large = isLarge(literal(propertyNamed(obj, 'fontSize')), literal(propertyNamed(obj, 'fontWeight')));
    const fills = own.length || !jsx ? own : aroundFills(jsx);
    // the faintest of the opacities it may take, unless it is an inactive control's
    const inactive = jsx && (ts.isJsxOpeningElement(jsx) || ts.isJsxSelfClosingElement(jsx))
      && jsx.attributes.properties.some((a) => ts.isJsxAttribute(a) && ['disabled', 'aria-disabled'].includes(a.name.getText()));
    const fades = inactive ? [] : follow.property(obj, 'opacity').flatMap((v) => {
      if (v.k !== 'num' && v.k !== 'str') return [];
      const value = fadeOf(v.k === 'num' ? v.value : v.text);
      return value === undefined ? [] : [{ value, at: where(v.node, rel), node: v.node }];
    }).sort((a, b) => a.value - b.value);
    const fade = fades[0];
    const drawnIn = follow.property(obj, 'color');
    if (fade && !drawnIn.some((v) => v.k === 'str')) {
      record([{ k: 'str', text: INHERITED_TEXT, node: fade.node }], site, fills, large, { ...fade, inherited: true });
    } else {
      record(drawnIn, site, fills, large, fade);
    }
  }
  return { colours: [...colours.values()], unresolved: [...unresolved.values()] };
}

/** A program over the given files with the compiler options of a tsconfig. */
export function programOf(files: readonly string[], tsconfig: string): ts.Program {
  const config = ts.readConfigFile(tsconfig, ts.sys.readFile);
  const parsed = ts.parseJsonConfigFileContent(config.config, ts.sys, tsconfig.replace(/[^/]+$/, ''));
  return ts.createProgram(files, { ...parsed.options, noEmit: true });
}

/** A program over sources held in memory (file name → text), for scanning small fixtures. */
export function programOfTexts(texts: Record<string, string>): ts.Program {
  const options: ts.CompilerOptions = { noLib: true, jsx: ts.JsxEmit.Preserve, target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext, moduleResolution: ts.ModuleResolutionKind.Bundler, types: [] };
  const host = ts.createCompilerHost(options);
  host.fileExists = (f) => f in texts;
  host.directoryExists = (d) => Object.keys(texts).some((f) => f.startsWith(`${d.replace(/\/$/, '')}/`));
  host.readFile = (f) => texts[f];
  host.getSourceFile = (f, lang) => (f in texts ? ts.createSourceFile(f, texts[f], lang, true) : undefined);
  return ts.createProgram(Object.keys(texts), options, host);
}
