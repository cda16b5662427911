// The tours of the workspace: every region the picker offers and the steps
// of each tutorial. Selectors of the controls strip take a prefix so that
// they find the active app's strip.

export type Placement = 'auto' | 'top' | 'bottom' | 'left' | 'right';

export interface TutorialStep {
  id: string;
  title?: string;
  actionTitle?: string;
  actionBody?: string;
  body: string;
  hint?: string;
  target?: string;
  placement?: Placement;
  requiredEvent?: string;
  autoAdvanceOnRequiredEvent?: boolean;
  nextTutorialId?: string;
  nextButtonLabel?: string;
  spotlightPaddingPx?: number;
}

export interface Tutorial {
  id: string;
  title: string;
  steps: TutorialStep[];
}

export interface TutorialRegion {
  id: string;
  title: string;
  target: string;
}

export interface TutorialContent {
  tutorials: Record<string, Tutorial>;
  regions: TutorialRegion[];
}

export const PANEL_TUTORIALS = ['panel:results', 'panel:search', 'panel:create'] as const;
export const REGION_PICKER_ID = 'shell:select';

/** The selector of a tutorial target name. */
export const tgt = (name: string, prefix = '') => `${prefix}[data-tutorial="${name}"]`;

/** The prefix of the controls strip's selectors. */
export function controlsPrefix(fullscreen: boolean): string {
  return fullscreen ? '[data-app-mode="fullscreen"] ' : '[data-app-active="true"] ';
}

export function buildTutorialContent(selectedAppId: string | null | undefined, prefix = controlsPrefix(false)): TutorialContent {
  const ctl = (name: string) => tgt(name, prefix);

  const leavesTour = (ns: 'leaves' | 'app'): TutorialStep[] => {
    const onCanvas = ns === 'app';
    const intro: TutorialStep = {
      id: 'd3graph:intro-ontology', title: 'Ontology app', actionTitle: 'Make your world legible',
      actionBody: 'The Ontology app draws every instance of your workspace as a node and every reference as a link, so you can see how your data fits together.',
      body: 'Start from search: the Utility Bar finds any instance or leaf value in a keystroke.',
      hint: 'Action required: press Ctrl+/ (Cmd+/ on Mac) to focus the search.',
      target: onCanvas ? tgt('graph:canvas') : tgt('panel:leaves'), placement: onCanvas ? 'right' : 'top',
      requiredEvent: 'global:focus-main-search',
    };
    const utility: TutorialStep = {
      id: 'd3graph:utility-bar', title: 'Value Graph', actionTitle: 'Utility Bar',
      actionBody: 'What you type here narrows the Leaves below to the values that match.',
      body: 'Move from the search into the Leaves list with the arrow key.',
      hint: 'Action required: press ↓ in the search to move into Leaves.',
      target: tgt('panel:utility-bar'), placement: onCanvas ? 'top' : 'left', requiredEvent: 'global:leaves-focus-first',
    };
    const projection: TutorialStep = {
      id: 'd3graph:step-1-projection', title: 'Value Graph', actionTitle: 'Use Leaves to drive the workspace',
      actionBody: 'Applying a leaf value makes it the root of the traversal: Results, the graph and every app follow it.',
      body: 'Pick any value in Leaves and apply it.',
      hint: 'Action required: apply a leaf value (click it, or press Enter).',
      target: tgt('panel:leaves'), placement: 'left', requiredEvent: 'panel:leaves:item-applied',
    };
    const depth: TutorialStep = {
      id: 'd3graph:step-4-depth-up', title: 'Value Graph', actionTitle: 'Traverse one level',
      actionBody: 'Depth decides how far the traversal reaches from the root.',
      body: 'Go one level deeper and watch new nodes join the highlight.',
      hint: 'Action required: press 1 or click + in the controls.',
      target: ctl('controls:traversal-gap'), placement: 'left', requiredEvent: 'global:depth-traverse',
    };
    const algo: TutorialStep = {
      id: 'd3graph:step-5-algo', title: 'Value Graph', actionTitle: 'Change the traversal algorithm',
      actionBody: 'Breadth-first reaches every neighbour level by level; depth-first follows one chain of references as far as it goes.',
      body: 'Switch between the two and compare what gets highlighted.',
      hint: 'Action required: press A or click the algorithm button.',
      target: ctl('controls:algo-toggle'), placement: 'left', requiredEvent: 'global:algo-toggle',
    };
    const results: TutorialStep = {
      id: 'd3graph:step-7-results-levels', title: 'Value Graph', actionTitle: 'Notice how Results changes with traversal',
      actionBody: 'Results lists exactly what the traversal reached, grouped by level.',
      body: 'Every change of root, depth or algorithm shows up here at once.',
      hint: 'Tip: open another region from the tutorial menu to keep exploring.',
      target: tgt('panel:results-area'), placement: 'left', nextTutorialId: REGION_PICKER_ID, nextButtonLabel: 'Back to tutorial menu',
    };
    const shortcuts: TutorialStep = {
      id: 'd3graph:step-7-depth-shortcuts', title: 'Value Graph', actionTitle: 'Depth shortcuts',
      actionBody: 'Number keys jump straight to a depth; + and − step in and out; 0 returns to the root alone.',
      body: 'Try a few depths and see how far your data reaches.',
      hint: 'Action required: press a number key from 0 to 9.',
      target: ctl('controls:depth-group'), placement: 'left', requiredEvent: 'global:depth-jump', autoAdvanceOnRequiredEvent: false,
    };
    if (!onCanvas) return [intro, utility, projection, depth, algo, results, shortcuts];
    const hide: TutorialStep = {
      id: 'd3graph:step-2-hide-noise', title: 'Value Graph', actionTitle: 'Hide noise outside the highlight',
      actionBody: 'Quiet mode hides every node the traversal did not reach, and every link outside it.',
      body: 'Use it when the whole graph is too busy to read.',
      hint: 'Action required: press H (or click the eye in the controls).',
      target: tgt('graph:canvas'), placement: 'right', requiredEvent: 'd3graph:hide-outside',
    };
    const fit: TutorialStep = {
      id: 'd3graph:step-3-fit', title: 'Value Graph', actionTitle: 'Fit the highlight on canvas',
      actionBody: 'Fitting zooms the canvas so that the highlighted nodes fill it.',
      body: 'Whenever you lose your place, fit again.',
      hint: 'Action required: press C.',
      target: tgt('graph:canvas'), placement: 'right', requiredEvent: 'd3graph:fit-highlighted',
    };
    return [intro, { ...utility, placement: 'top' }, projection, hide, fit, depth, algo, shortcuts, results];
  };

  const tutorials: Tutorial[] = [
    {
      id: 'shell:layout', title: 'Workspace layout', steps: [
        {
          id: 'welcome:apps-project-data', title: 'Welcome', actionTitle: 'Apps turn core data into focused views',
          actionBody: 'Your app canvas lives on the left. Each app reads the same core data, then projects it into a dedicated interface—built for a specific kind of work.',
          body: 'Switch apps whenever you want. Your underlying data and context stay unified.',
          hint: 'Tip: you can always jump to any tutorial region from the help icon in the header.',
          target: tgt('graph:app-viewport'), placement: 'right',
        },
        {
          id: 'welcome:results-panel', title: 'Results', actionTitle: 'Results is the data you’re choosing to explore',
          actionBody: 'Results holds the instances your search, leaves and traversal selected.',
          body: 'Every app reads from it, so what you pick here is what every view shows.',
          target: tgt('panel:results-area'), placement: 'left',
        },
        {
          id: 'welcome:apps-panel', title: 'Apps', actionTitle: 'Apps offer different interfaces for the same unified data',
          actionBody: 'Each tile opens an app on the canvas.', body: 'Your selection travels with you from app to app.',
          target: tgt('panel:apps'), placement: 'left',
        },
        {
          id: 'welcome:leaves-panel', title: 'Leaves', actionTitle: 'Leaves is your smart filing cabinet',
          actionBody: 'Every value your instances hold, grouped by kind.', body: 'Apply a value to make it the root of what you explore.',
          target: tgt('panel:leaves'), placement: 'left',
        },
        {
          id: 'welcome:controls-traversal', title: 'Controls', actionTitle: 'Controls steers traversal',
          actionBody: 'Depth and algorithm decide how far the selection reaches.', body: 'They act on the active app and on Results together.',
          target: ctl('controls:strip'), placement: 'left',
        },
        {
          id: 'welcome:create-mode', title: 'Create', actionTitle: 'Create mode is where new data enters the system',
          actionBody: 'Pick a type, fill the form, and the new instance joins the graph.',
          body: 'Switch to Create from the Utility Bar. If you leave Create or switch what you’re creating, Corvane may ask to discard unsaved changes.',
          target: tgt('panel:create:show'), placement: 'top',
        },
      ],
    },
    {
      id: 'panel:results', title: 'Results', steps: [{
        id: 'results:what-it-is', title: 'Results', actionTitle: 'The Source of Truth',
        actionBody: 'Results shows the instances you selected, as cards you can expand, edit and follow.',
        body: 'Search, leaves and traversal all feed it; the apps read from it.',
        target: tgt('panel:results-area'), placement: 'left', nextTutorialId: 'panel:search', nextButtonLabel: 'Next: Utility Bar',
      }],
    },
    {
      id: 'panel:create', title: 'Create', steps: [{
        id: 'create:what-it-is', title: 'Create', actionTitle: 'The Workshop',
        actionBody: 'Create is where you add instances: choose a type and fill in its form.',
        body: 'What you create shows in every app as soon as it is saved.',
        target: tgt('panel:create-area'), placement: 'left', nextTutorialId: 'panel:search', nextButtonLabel: 'Next: Utility Bar',
      }],
    },
    { id: 'panel:leaves', title: 'Leaves', steps: leavesTour('leaves') },
    {
      id: 'panel:apps', title: 'Apps', steps: [
        {
          id: 'apps:what-they-are', title: 'Apps', actionTitle: 'Switch perspectives, not context',
          actionBody: 'Each app is a different lens on the same data.', body: 'Open one from its tile; your selection stays as it is.',
          target: tgt('panel:apps'), placement: 'left',
        },
        {
          id: 'apps:active-app', title: 'Apps', actionTitle: 'Your active app is the canvas on the left',
          actionBody: 'The app you opened fills the canvas.', body: 'Its controls sit at its right edge.',
          target: tgt('graph:app-viewport'), placement: 'right',
        },
      ],
    },
    {
      id: 'panel:controls', title: 'Controls', steps: [
        {
          id: 'controls:overview', title: 'Controls', actionTitle: 'Traversal, at your fingertips',
          actionBody: 'The strip steers the traversal from the current root.', body: 'Every app with a graph shares it.',
          target: ctl('controls:strip'), placement: 'left',
        },
        {
          id: 'controls:depth', title: 'Controls', actionTitle: 'Move in and out',
          actionBody: 'Depth sets how many links away from the root the traversal goes.', body: 'Use + and −, or the number keys.',
          target: ctl('controls:depth-group'), placement: 'left',
        },
        {
          id: 'controls:algo', title: 'Controls', actionTitle: 'Change how traversal expands',
          actionBody: 'Breadth-first or depth-first.', body: 'Press A to switch.',
          target: ctl('controls:algo-toggle'), placement: 'left',
        },
      ],
    },
    {
      id: 'panel:search', title: 'Utility Bar', steps: [
        {
          id: 'utility:focus-search-shortcut', title: 'Utility Bar', actionTitle: 'Step 1 — Jump to search instantly',
          actionBody: 'The search is one shortcut away, wherever you are.', body: 'Focus it and start typing.',
          hint: 'Action required: press Ctrl+/ (Cmd+/ on Mac).',
          target: tgt('panel:utility-bar'), placement: 'top', requiredEvent: 'global:focus-main-search',
        },
        {
          id: 'utility:search-to-leaves', title: 'Utility Bar', actionTitle: 'Step 2 — Search filters what you can apply',
          actionBody: 'What you type narrows the Leaves to matching values.', body: 'Move into the list with the arrow key.',
          hint: 'Action required: press ↓ in the search.',
          target: tgt('panel:utility-bar'), placement: 'top', requiredEvent: 'global:leaves-focus-first',
        },
        {
          id: 'utility:apply-from-leaves', title: 'Utility Bar', actionTitle: 'Apply a projection (and watch the whole app respond)',
          actionBody: 'Applying a value makes it the root of everything you see.', body: 'Results, the controls and the active app follow.',
          hint: 'Action required: apply a leaf value.',
          target: tgt('panel:leaves'), placement: 'left', requiredEvent: 'panel:leaves:item-applied',
          nextTutorialId: 'panel:create', nextButtonLabel: 'Continue',
        },
      ],
    },
  ];

  const appId = selectedAppId || null;
  if (appId) {
    let steps: TutorialStep[];
    if (appId === 'd3graph') steps = leavesTour('app');
    else if (appId === 'maps') {
      steps = [
        {
          id: 'maps:interconnect', title: 'Maps', actionTitle: 'Maps is a lens on shared context',
          actionBody: 'Every instance with a location shows on the map.', body: 'Select on the map and the rest of the workspace follows.',
          target: tgt('maps:canvas'), placement: 'right',
        },
        {
          id: 'maps:shared-panels', title: 'Maps', actionTitle: 'Everything connects through Results + Leaves',
          actionBody: 'The map reads the same Results and Leaves as every other app.', body: 'Change them and the map follows.',
          target: tgt('panel:results-area'), placement: 'left', nextTutorialId: REGION_PICKER_ID, nextButtonLabel: 'Back to tutorial menu',
        },
      ];
    } else {
      steps = [
        {
          id: 'app:canvas', title: 'App Canvas', actionTitle: 'This is your current app',
          actionBody: 'The canvas shows the active app.',
          body: `You’re currently in “${appId}”. Use it as a lens—then switch apps any time to keep exploring from the same state.`,
          target: tgt('graph:app-viewport'), placement: 'right',
        },
        {
          id: 'app:controls-connection', title: 'App Canvas', actionTitle: 'Pair the app with Controls',
          actionBody: 'The controls at the canvas edge steer what the app shows.', body: 'Depth and algorithm apply here too.',
          target: ctl('controls:strip'), placement: 'left',
        },
      ];
    }
    tutorials.push({ id: `app:${appId}`, title: 'Current App', steps });
  }

  const regions: TutorialRegion[] = [
    { id: appId ? `app:${appId}` : 'shell:layout', title: 'App Canvas', target: tgt('graph:app-viewport') },
    { id: 'panel:results', title: 'Results', target: tgt('panel:results-area') },
    { id: 'panel:create', title: 'Create', target: tgt('panel:create-area') },
    { id: 'panel:leaves', title: 'Leaves', target: tgt('panel:leaves') },
    { id: 'panel:apps', title: 'Apps', target: tgt('panel:apps') },
    { id: 'panel:controls', title: 'Controls', target: ctl('controls:strip') },
    { id: 'panel:search', title: 'Utility Bar', target: tgt('panel:utility-bar') },
  ];

  return { tutorials: Object.fromEntries(tutorials.map((t) => [t.id, t])), regions };
}
