// Lint for the front end: JavaScript's and TypeScript's recommended rules,
// the Vue plugin's recommended rules for single-file components, and the
// browser or Node globals each kind of file runs with.
import js from '@eslint/js'
import globals from 'globals'
import tseslint from 'typescript-eslint'
import pluginVue from 'eslint-plugin-vue'
import vueParser from 'vue-eslint-parser'

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: {
      parser: vueParser,
      parserOptions: {
        parser: tseslint.parser,
        extraFileExtensions: ['.vue'],
        sourceType: 'module',
      },
    },
  },
  {
    files: ['src/**/*.{ts,vue}'],
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    files: ['tests/**/*.{ts,mjs,js}', '*.{js,ts}'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
  {
    // The API client is the bottom layer: it raises notices and knows nothing of the UI kit, the
    // router or the layers above it (the layout turns its notices into dialogs and navigation).
    files: ['src/api/**/*.ts'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { group: ['vant', 'vue-router'], message: 'The API client raises notices; the layout shows them.' },
            { group: ['@/services/*', '@/layout/*', '@/components/*', '@/views/*', '@/composables/*'], message: 'api/ is the bottom layer.' },
          ],
        },
      ],
    },
  },
  {
    // Tests define small stand-in components inline.
    files: ['tests/**/*.{ts,mjs,js}'],
    rules: {
      'vue/one-component-per-file': 'off',
      'vue/require-default-prop': 'off',
      'vue/require-prop-types': 'off',
    },
  },
  {
    rules: {
      // Formatting is left to the code's own consistent style; the rules
      // below catch faults, not layout.
      'vue/max-attributes-per-line': 'off',
      'vue/singleline-html-element-content-newline': 'off',
      'vue/multiline-html-element-content-newline': 'off',
      'vue/html-self-closing': 'off',
      'vue/html-indent': 'off',
      'vue/html-closing-bracket-newline': 'off',
      'vue/first-attribute-linebreak': 'off',
      // The account popups edit the fields of a form object that the sign-in state hands in;
      // replacing a property itself stays forbidden.
      'vue/no-mutating-props': ['error', { shallowOnly: true }],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
)
